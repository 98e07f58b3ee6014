// What the tray, the activation shortcut and second launches do to all
// windows at once.
#pragma once

#include "shell/shell.h"

namespace dorv {

void hide_all_windows(shell::App& app);
// Restores and shows every window, then focuses "dorv" (or the first one).
void show_all_windows(shell::App& app);
// Hides all when any window is on screen (visible and not minimised), else
// shows all.
void toggle_all_windows(shell::App& app);

}  // namespace dorv
