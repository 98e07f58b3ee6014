// The tray: its menu and icon, and the handlers of its menu and its icon.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/startup/lifecycle.h"
#include "shell/shell.h"

namespace dorv {

// The aspects the tray's "Quit" saves: size, position, maximised, visible
// and decorations, and fullscreen when the window entry asks for it.
shell::WindowStateFlags quit_window_state_flags(bool fullscreen);

void handle_tray_menu_event(shell::App& app, const std::string& item_id, const window_shown& shown, bool fullscreen);

// A left-button release over the icon toggles all windows.
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event, const window_shown& shown);

// The tray's menu, in menu order.
std::vector<shell::MenuItem> tray_menu_items(bool multi_window);

// The tray image: the configured file (as written, relative to the current
// folder) when it reads and decodes, else the default window icon, else none.
std::optional<shell::OwnedImage> choose_tray_icon(shell::App& app, const std::string& system_tray_path);

}  // namespace dorv
