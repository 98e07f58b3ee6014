#include "app/startup/tray.h"

#include <string_view>

#include "app/startup/startup_config.h"
#include "app/window/extra_windows.h"
#include "app/window/taskbar_icon.h"

namespace dorv {

namespace {

constexpr std::string_view kMainLabel = "dorv";

bool visible_or_false(const shell::WindowHandle& window) {
  auto visible = window->is_visible();
  return visible.ok() && *visible;
}

bool minimized_or_false(const shell::WindowHandle& window) {
  auto minimized = window->is_minimized();
  return minimized.ok() && *minimized;
}

}  // namespace

std::uint32_t quit_window_state_flags(bool fullscreen) {
  using namespace window_state;
  const std::uint32_t flags = SIZE | POSITION | MAXIMIZED | VISIBLE | DECORATIONS;
  return fullscreen ? flags | FULLSCREEN : flags;
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id, const window_shown& shown, bool fullscreen) {
  if (item_id == "tray_new_window") {
    open_another_window(app);
  } else if (item_id == "hide_app") {
    shown->store(true, std::memory_order_relaxed);
    hide_all_windows(app);
  } else if (item_id == "show_app") {
    shown->store(true, std::memory_order_relaxed);
    show_all_windows(app);
  } else if (item_id == "quit") {
    (void)app.save_window_state(quit_window_state_flags(fullscreen));
    app.exit(0);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event, const window_shown& shown) {
  using Event = shell::TrayIconEvent;
  if (event.kind != Event::Kind::Click || event.button != Event::Button::Left ||
      event.button_state != Event::ButtonState::Up) {
    return;
  }
  shown->store(true, std::memory_order_relaxed);
  toggle_all_windows(app);
}

void handle_activation_shortcut(shell::App& app, const shell::Shortcut& fired, const shell::ShortcutEvent& /*event*/,
                                ShortcutDebounce& debounce, const window_shown& shown,
                                const shell::Shortcut& configured) {
  {
    // The decision is made under the lock; the toggle runs after it is
    // released, because window operations from a reporting thread wait for
    // the main loop, which may itself be waiting here for the next event.
    std::lock_guard lock(debounce.mutex);
    const auto reading = debounce.now();
    const auto elapsed = reading > debounce.last ? reading - debounce.last : std::chrono::steady_clock::duration::zero();
    if (elapsed < SHORTCUT_DEBOUNCE) return;
    debounce.last = debounce.now();
  }
  if (fired == configured) {
    shown->store(true, std::memory_order_relaxed);
    toggle_all_windows(app);
  }
}

void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/,
                        const window_shown& shown, bool multi_window) {
  if (multi_window) {
    open_another_window(app);
    return;
  }
  auto main = app.get_webview_window(kMainLabel);
  if (!main) return;
  shown->store(true, std::memory_order_relaxed);
  (void)main->unminimize();
  (void)main->show();
  reapply_window_icon(main);
  (void)main->set_focus();
}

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
    if (window->label() == kMainLabel) {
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
