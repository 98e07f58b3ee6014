// The labels of the application's windows and the id of the tray that the
// compiled shell configuration declares. They live in the shell because the
// build's own data carries them too: the permission grant names the main
// window (resources/permissions/capability.json) and the compiled shell
// configuration the declared tray (resources/shell.build.json); the
// application's start-up, window builder, handlers and commands use them by
// these names.
#pragma once

#include <string_view>

namespace dorv::shell {

// The main window, the one window the grant lets call the shell's commands.
inline constexpr std::string_view kMainWindowLabel = "dorv";
// Extra and pop-up windows: this followed by a running number from 1.
inline constexpr std::string_view kExtraWindowLabelPrefix = "dorv-";
// The tray that the compiled shell configuration declares, which set-up
// removes.
inline constexpr std::string_view kDeclaredTrayId = "dorv-tray";

}  // namespace dorv::shell
