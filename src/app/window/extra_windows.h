// Extra windows, from the tray and second launches: built like the main
// window, numbered from the counter that pop-ups share.
#pragma once

#include <chrono>

#include "shell/shell.h"

namespace dorv {

// How long a hidden window waits before it is revealed without a finished
// page load.
inline constexpr std::chrono::seconds REVEAL_DELAY{3};

// Opens an extra window on a thread of its own and returns at once.
void open_another_window(shell::App& app);

// The body of that thread: builds a hidden window at the configured address
// and schedules its reveal. Errors are dropped.
void open_window_thread(shell::AppHandle app);

// Schedules show_window_if_hidden on the window after REVEAL_DELAY.
void extra_window_reveal_task(shell::Runtime& runtime, shell::WindowHandle window);

// When the window is not visible: show it, reapply_window_icon, focus it (a
// failed visibility query counts as visible).
void show_window_if_hidden(const shell::WindowHandle& window);

}  // namespace dorv
