// The main window's one-time reveal, the close button, and the exit event.
#pragma once

#include <atomic>
#include <memory>

#include "shell/shell.h"

namespace dorv {

// True once the main window has been revealed or the user has taken over its
// visibility; never goes back to false. Shared by the reveal, the close
// handler and the tray, shortcut and second-launch handlers.
using window_shown = std::shared_ptr<std::atomic<bool>>;

inline window_shown make_window_shown() { return std::make_shared<std::atomic<bool>>(false); }

// Reveals the main window unless `shown` already held true; returns at once
// (the showing runs as a runtime task).
void show_main_window_once(shell::WindowHandle window, const window_shown& shown);

// Runtime task: show the window, then put its icons back. The window is
// neither unminimised nor focused.
void show_window_task(const shell::WindowHandle& window);

// Schedules the automatic reveal: after REVEAL_DELAY, show_main_window_once.
void delayed_reveal_task(shell::App& app, shell::WindowHandle window, window_shown shown);

// Page-load handler: a finished load that is not an "about:" page reveals the
// main window once (unless it starts hidden) and shows a hidden extra window.
void handle_page_load(const shell::WindowHandle& webview, const shell::PageLoadPayload& payload,
                      const window_shown& shown, bool start_hidden);

// Window-event handler: a close request of the main window saves its address
// (with `save_url`) and, with `hide_on_close`, minimises and hides the window
// instead of closing it.
void handle_window_event(const shell::WindowHandle& window, shell::WindowEvent& event, const window_shown& shown,
                         bool save_url, bool hide_on_close);

// Runtime task: minimise the window, then hide it.
void minimize_and_hide_task(const shell::WindowHandle& window);

// Run-event handler: the exit event saves the main window's address (with
// `save_url`).
void handle_run_event(shell::App& app, shell::RunEvent event, bool save_url);

}  // namespace dorv
