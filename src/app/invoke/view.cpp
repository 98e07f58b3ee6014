#include "app/invoke/view.h"

#include "base/diagnostic.h"

namespace dorv {

Result<void> send_notification(shell::App& app, const NotificationParams& params) {
  if (auto shown = app.show_notification(shell::NotificationRequest{params.title, params.body, params.icon}); !shown) {
    return fail("Failed to show notification: " + shown.error().message);
  }
  return {};
}

// For example, 150 gives 1.5, while 10 gives 0.1 and is raised to 0.3, and 250 gives 2.5 and is
// lowered to 2.0.
double zoom_factor(double percent) {
  double factor = percent / 100.0;
  if (factor < kMinZoom) factor = kMinZoom;
  if (factor > kMaxZoom) factor = kMaxZoom;
  return factor;
}

Result<void> set_zoom(shell::WebviewWindow& window, double percent) {
  if (auto set = window.set_zoom(zoom_factor(percent)); !set) return fail("Failed to set zoom: " + set.error().message);
  return {};
}

void step_native_history(bool back, shell::NativeWebview& webview) {
  if (back) {
    webview.go_back();
  } else {
    webview.go_forward();
  }
}

void step_webview_history(shell::WebviewWindow& window, bool back) {
  auto stepped = window.with_webview([back](shell::NativeWebview& webview) { step_native_history(back, webview); });
  // The script must not run after a successful hand-over, or the history could move two entries.
  if (stepped) return;
  if (auto evaluated = window.eval(back ? "window.history.back()" : "window.history.forward()"); !evaluated) {
    diagnostic("Failed to step webview history: " + evaluated.error().message);
  }
}

Result<void> webview_navigate(shell::WebviewWindow& window, const std::string& action) {
  if (action == "reload") {
    if (auto reloaded = window.reload(); !reloaded) diagnostic("Failed to reload webview: " + reloaded.error().message);
    return {};
  }
  if (action == "back" || action == "forward") {
    step_webview_history(window, action == "back");
    return {};
  }
  return fail("Unknown webview_navigate action '" + action + "' (expected reload|back|forward)");
}

void update_theme_mode(shell::App& app, const std::string& mode) {
  const shell::Theme theme = mode == "dark" ? shell::Theme::Dark : shell::Theme::Light;
  for (const auto& window : app.webview_windows()) {
    // The result is dropped so that one window's failure does not keep the theme from the rest.
    if (window) (void)window->set_theme(theme);
  }
}

}  // namespace dorv
