#include "app/startup/window_group.h"

#include "app/window/taskbar_icon.h"
#include "shell/labels.h"

namespace dorv {

namespace {

bool visible_or_false(const shell::WindowHandle& window) {
  auto visible = window->is_visible();
  return visible.ok() && *visible;
}

bool minimized_or_false(const shell::WindowHandle& window) {
  auto minimized = window->is_minimized();
  return minimized.ok() && *minimized;
}

}  // namespace

void hide_all_windows(shell::App& app) {
  for (const auto& window : app.webview_windows()) (void)window->hide();
}

void show_all_windows(shell::App& app) {
  const auto windows = app.webview_windows();
  for (const auto& window : windows) {
    (void)window->unminimize();
    (void)window->show();
    reapply_window_icon(window);
  }
  if (windows.empty()) return;
  shell::WindowHandle focus = windows.front();
  for (const auto& window : windows) {
    if (window->label() == shell::kMainWindowLabel) {
      focus = window;
      break;
    }
  }
  (void)focus->set_focus();
}

void toggle_all_windows(shell::App& app) {
  bool on_screen = false;
  for (const auto& window : app.webview_windows()) {
    if (visible_or_false(window) && !minimized_or_false(window)) {
      on_screen = true;
      break;
    }
  }
  if (on_screen) {
    hide_all_windows(app);
  } else {
    show_all_windows(app);
  }
}

}  // namespace dorv
