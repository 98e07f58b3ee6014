// A web-view window of the backend: one GtkWindow holding one WebKitWebView,
// the handle the application gets for it. Its methods are spread over files
// by concern: building (window_build.cpp), the signals it answers
// (window_signals.cpp), the downloads its view starts (window_downloads.cpp),
// the window operations (window_ops.cpp), the web-view operations
// (view_ops.cpp) and its place in the window-state file (window_state.cpp).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/gtk/main_thread.h"
#include "shell/shell.h"

namespace dorv::shell::gtk {

inline constexpr const char* kWindowGone = "the window is gone";

// The error of an operation on a window that is gone.
inline Unexpected<Error> window_gone() { return fail(Error(kWindowGone, ErrorKind::NotFound)); }

class GtkApp;

class GtkWebviewWindow final : public WebviewWindow, public std::enable_shared_from_this<GtkWebviewWindow> {
 public:
  GtkWebviewWindow(std::string label, std::weak_ptr<GtkApp> app) : label_(std::move(label)), app_(std::move(app)) {}

  const std::string& label() const override { return label_; }
  AppHandle app() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<bool> is_minimized() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<void> set_title(const std::string& title) override;
  Result<void> set_icon(const embedded::Image& icon) override;
  Result<void> set_taskbar_icon(const embedded::Image& icon) override;
  Result<void> close() override;
  Result<bool> is_fullscreen() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<Url> url() override;
  Result<void> eval(const std::string& script) override;
  Result<void> set_zoom(double factor) override;
  Result<void> reload() override;
  Result<void> with_webview(std::function<void(NativeWebview&)> routine) override;
  Result<void> set_theme(Theme theme) override;
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  Result<std::vector<Cookie>> cookies_for_url(const Url& url) override;

  // Main thread only: the native objects while the window lives, else null.
  GtkWindow* native_window() const { return window_; }
  WebKitWebView* native_view() const { return view_; }

  // What the window was built with, hooks left out.
  const WebviewWindowSettings& settings() const { return settings_; }

  // Main thread only: gives the window's frame its own explicit theme, if it
  // has one (from its settings or set_theme), once the window is realised.
  void apply_theme_variant();

 private:
  friend class GtkApp;
  friend struct WindowSignals;
  friend struct WindowDownloads;

  // Runs `op` on the main thread while the window lives.
  template <class T>
  Result<T> on_window(std::function<Result<T>(GtkWindow*, WebKitWebView*)> op);
  // The same for an operation on the window, or on its view, that cannot
  // fail.
  Result<void> on_window_do(std::function<void(GtkWindow*)> op) {
    return on_window<void>([op = std::move(op)](GtkWindow* window, WebKitWebView*) -> Result<void> {
      op(window);
      return {};
    });
  }
  Result<void> on_view_do(std::function<void(WebKitWebView*)> op) {
    return on_window<void>([op = std::move(op)](GtkWindow*, WebKitWebView* view) -> Result<void> {
      op(view);
      return {};
    });
  }

  // Every signal of the native window and its view that the window answers,
  // connected in one place with the window as their data; the native
  // objects keep the window while they can emit them (window_signals.cpp).
  void connect_signals();

  std::string label_;
  std::weak_ptr<GtkApp> app_;
  WebviewWindowSettings settings_;
  NewWindowHook on_new_window_;
  DownloadHook on_download_;

  // Main thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The opener's view this one was created related to, when a pop-up.
  WebKitWebView* opener_ = nullptr;
  bool fullscreen_ = false;
  // The window's own explicit theme.
  std::optional<Theme> theme_;
};

template <class T>
Result<T> GtkWebviewWindow::on_window(std::function<Result<T>(GtkWindow*, WebKitWebView*)> op) {
  auto self = shared_from_this();
  return call_on_main<Result<T>>(
      [self, op = std::move(op)]() -> Result<T> {
        if (!self->window_) return window_gone();
        return op(self->window_, self->view_);
      },
      window_gone());
}

// Main thread only: the screen's one dark-theme preference, which WebKit's
// prefers-color-scheme follows, and setting it for the application; windows
// with a theme of their own keep their frame's variant (view_ops.cpp).
bool prefers_dark_theme();
void prefer_theme(GtkApp& app, Theme theme);

// What a window shows, taken for its normal size and place where the
// window-state facility keeps track of them (window_state.cpp): after any
// change of its geometry, and after a change of its state.
void track_normal_bounds(GtkWindow* window);
void track_normal_bounds(GtkWindow* window, const GdkEventWindowState& change);

// The response a view cannot show, which becomes a download, as in a
// browser: an attachment, or a type the view does not support
// (window_downloads.cpp).
bool becomes_download(WebKitResponsePolicyDecision* decision);

}  // namespace dorv::shell::gtk
