// Extra windows (from the tray and second launches) and pop-up windows (from
// pages), numbered from one shared counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/config/config.h"
#include "app/config/multi_window_state.h"
#include "app/window/builder.h"
#include "shell/shell.h"
#include "shell/shell_config.h"
#include "shell/url.h"

namespace dorv {

// How long a hidden window waits before it is revealed without a finished
// page load.
inline constexpr std::chrono::seconds REVEAL_DELAY{3};

// "dorv-" followed by the counter's new value (the first is "dorv-1").
// Safe from any thread.
std::string next_window_label(MultiWindowState& state);

// Opens an extra window on a thread of its own and returns at once.
void open_another_window(shell::App& app);

// The body of that thread: builds a hidden window at the configured address
// and schedules its reveal. Errors are dropped.
void open_window_thread(shell::AppHandle app);

// Schedules show_window_if_hidden on the window after REVEAL_DELAY.
void extra_window_reveal_task(shell::Runtime& runtime, shell::WindowHandle window);

// The new-window hook of every built window.
shell::NewWindowResponse handle_new_window_request(const NewWindowContext& context, const shell::Url& url,
                                                   const shell::WindowFeatures& features);

// When the window is not visible: show it, reapply_window_icon, focus it (a
// failed visibility query counts as visible).
void show_window_if_hidden(const shell::WindowHandle& window);

}  // namespace dorv
