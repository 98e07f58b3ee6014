#include "app/startup/lifecycle.h"

#include <string_view>
#include <utility>

#include "app/window/extra_windows.h"
#include "app/window/last_url.h"
#include "app/window/taskbar_icon.h"
#include "shell/labels.h"

namespace dorv {

namespace {

// The scheme is "about", ignoring the case of ASCII letters.
bool is_about_scheme(std::string_view scheme) {
  constexpr std::string_view kAbout = "about";
  if (scheme.size() != kAbout.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kAbout[i]) return false;
  }
  return true;
}

// Runs `task` on the window's runtime; inline when the application is gone.
void spawn_for(const shell::WindowHandle& window, std::function<void()> task) {
  if (auto app = window->app()) {
    app->runtime().spawn(std::move(task));
  } else {
    task();
  }
}

}  // namespace

void show_main_window_once(shell::WindowHandle window, const window_shown& shown) {
  if (shown->exchange(true, std::memory_order_relaxed)) return;
  spawn_for(window, [window] { show_window_task(window); });
}

void show_window_task(const shell::WindowHandle& window) {
  (void)window->show();
  reapply_window_icon(window);
}

void delayed_reveal_task(shell::App& app, shell::WindowHandle window, window_shown shown) {
  app.runtime().spawn_after(REVEAL_DELAY, [window = std::move(window), shown = std::move(shown)]() mutable {
    show_main_window_once(std::move(window), shown);
    shown.reset();
  });
}

void handle_page_load(const shell::WindowHandle& webview, const shell::PageLoadPayload& payload,
                      const window_shown& shown, bool start_hidden) {
  if (payload.event != shell::PageLoadPayload::Event::Finished) return;
  if (is_about_scheme(payload.url.scheme())) return;
  const std::string& label = webview->label();
  auto app = webview->app();
  if (!app) return;
  if (label == shell::kMainWindowLabel) {
    if (start_hidden) return;
    if (auto main = app->get_webview_window(shell::kMainWindowLabel)) show_main_window_once(std::move(main), shown);
  } else if (label.starts_with(shell::kExtraWindowLabelPrefix)) {
    if (auto window = app->get_webview_window(label)) show_window_if_hidden(window);
  }
}

void handle_window_event(const shell::WindowHandle& window, shell::WindowEvent& event, const window_shown& shown,
                         bool save_url, bool hide_on_close) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (window->label() != shell::kMainWindowLabel) return;
  if (save_url) {
    if (auto app = window->app()) save_last_url(*app);
  }
  if (hide_on_close) {
    shown->store(true, std::memory_order_relaxed);
    spawn_for(window, [window] { minimize_and_hide_task(window); });
    event.prevent_close = true;
  }
}

void minimize_and_hide_task(const shell::WindowHandle& window) {
  (void)window->minimize();
  (void)window->hide();
}

void handle_run_event(shell::App& app, shell::RunEvent event, bool save_url) {
  if (event == shell::RunEvent::Exit && save_url) save_last_url(app);
}

}  // namespace dorv
