// The tray menu and icon, the activation shortcut, second launches, and the
// window-group operations they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/startup/lifecycle.h"
#include "app/startup/setup.h"
#include "shell/shell.h"

namespace dorv {

// The aspects the tray's "Quit" saves: size, position, maximised, visible
// and decorations (31), plus fullscreen (63).
std::uint32_t quit_window_state_flags(bool fullscreen);

void handle_tray_menu_event(shell::App& app, const std::string& item_id, const window_shown& shown, bool fullscreen);

// A left-button release over the icon toggles all windows.
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event, const window_shown& shown);

// Press and release alike: debounced toggle of all windows when `fired` is
// the configured shortcut.
void handle_activation_shortcut(shell::App& app, const shell::Shortcut& fired, const shell::ShortcutEvent& event,
                                ShortcutDebounce& debounce, const window_shown& shown,
                                const shell::Shortcut& configured);

// A second launch: another window with `multi_window`, else the main window
// restored, shown and focused. The arguments and folder are ignored.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd,
                        const window_shown& shown, bool multi_window);

void hide_all_windows(shell::App& app);
// Restores and shows every window, then focuses "dorv" (or the first one).
void show_all_windows(shell::App& app);
// Hides all when any window is on screen (visible and not minimised), else
// shows all.
void toggle_all_windows(shell::App& app);

}  // namespace dorv
