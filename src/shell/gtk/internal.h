// The backend's own types: the GTK application, its web-view windows and
// trays, and the hand-over of calls to the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/paths.h"
#include "shell/runtime.h"

namespace dorv::shell::gtk {

inline constexpr const char* kWindowGone = "the window is gone";

// ---- the main thread ----

// The thread that initialised GTK and runs its loop.
bool on_main_thread();
void set_main_thread();

// Queues `work` on the main loop and returns at once, also on the main
// thread (it then runs outside the current event's processing). Work the
// loop drops unrun is destroyed with it.
inline void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the main thread without waiting: at once there, else posted.
inline void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
  } else {
    post_to_main(std::move(work));
  }
}

// Runs `work` on the main thread and gives its result: at once on the main
// thread, otherwise posted to the main loop while the caller waits. `gone` is
// the answer when the loop drops the call without running it.
template <class R>
R call_on_main(std::function<R()> work, R gone) {
  if (on_main_thread()) return work();
  struct Call {
    std::function<R()> work;
    std::promise<R> promise;
  };
  auto* call = new Call{std::move(work), {}};
  auto future = call->promise.get_future();
  // An idle source always posts, also while no loop runs yet; a call from a
  // worker never runs GTK code on the worker itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->promise.set_value(c->work());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return gone;
  }
}

// A reference shared by its holders, any of which may go on any thread; the
// last one drops it on the main thread, where GTK and WebKit objects live.
template <class T>
std::shared_ptr<T> share_on_main(GObjectRef<T> ref) {
  return std::shared_ptr<T>(ref.release(), [](T* object) {
    if (!object) return;
    if (on_main_thread()) {
      g_object_unref(object);
      return;
    }
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        object);
  });
}

// ---- the desktop ----

// The session bus, connected once and kept; its error while there is none.
// Main thread only.
Result<GDBusConnection*> session_bus();

// ---- images ----

// A pixbuf over RGBA rows; the pixels are copied. Fails for a size that does
// not match the byte count.
Result<GdkPixbuf*> pixbuf_from_rgba(std::uint32_t width, std::uint32_t height, std::string_view rgba);
// Pixbufs of the images, in their order; free with
// g_list_free_full(list, g_object_unref).
Result<GList*> pixbuf_list(const std::vector<embedded::Image>& images);

// ---- the application ----

class GtkApp;
class GlobalShortcuts;
class SingleInstance;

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

  // Runs `op` on the main thread while the window lives.
  template <class T>
  Result<T> on_window(std::function<Result<T>(GtkWindow*, WebKitWebView*)> op);

  std::string label_;
  std::weak_ptr<GtkApp> app_;
  WebviewWindowSettings settings_;
  NewWindowHook on_new_window_;
  DownloadHook on_download_;
  NavigationHook on_navigation_;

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
        if (!self->window_) return fail(Error(kWindowGone, ErrorKind::NotFound));
        return op(self->window_, self->view_);
      },
      fail(Error(kWindowGone, ErrorKind::NotFound)));
}

// Main thread only. GTK gives every window the frame variant of the
// application's dark-theme preference whenever that changes; from the first
// call on, windows with a theme of their own get theirs back right after.
void keep_window_theme_variants(GtkApp& app);

struct TrayEntry {
  std::string id;
  GObjectRef<GtkStatusIcon> icon;
  GObjectRef<GtkWidget> menu;
  std::size_t menu_items = 0;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
  bool menu_on_left_click = true;
  GtkApp* app = nullptr;
  // Taken off the application; its objects go at the next idle.
  bool removed = false;
};

class GtkApp final : public App {
 public:
  GtkApp(AppBuilder builder, AppContext context);
  ~GtkApp() override;

  WindowHandle get_webview_window(std::string_view label) override;
  std::vector<WindowHandle> webview_windows() override;
  Result<WindowHandle> build_webview_window(WebviewWindowSettings settings) override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<embedded::Image> default_window_icon() override;
  Result<embedded::Image> executable_icon() override;
  const PathResolver& path() const override { return paths_; }
  Runtime& runtime() override { return *runtime_; }
  bool remove_tray_by_id(std::string_view id) override;
  Result<void> build_tray(TraySettings settings) override;
  Result<void> register_shortcut_facility(ShortcutHandler handler) override;
  Result<void> register_shortcut(const Shortcut& shortcut) override;
  Result<void> save_window_state(std::uint32_t flags) override;
  void exit(int status) override;
  Result<void> show_notification(const NotificationRequest& request) override;

  [[noreturn]] void run(RunEventHandler on_run_event);

  const AppContext& context() const { return context_; }
  // The images a window shows for `icon`: every size of the default window
  // icon when `icon` is one of them, else `icon` alone.
  std::vector<embedded::Image> window_icon_sizes(const embedded::Image& icon) const;
  const std::vector<Facility>& facilities() const { return builder_.facilities; }
  // The application's command handler, for the page-side bridge (may be empty).
  const InvokeHandler& invoke_handler() const { return builder_.invoke_handler; }
  // Main thread only.
  TrayEntry* tray(std::string_view id);
  std::shared_ptr<GtkWebviewWindow> window_for_view(WebKitWebView* view);
  // The claim of the single-instance facility, made before GTK starts.
  void adopt_single_instance(std::unique_ptr<SingleInstance> instance);
  // From now on SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) end
  // the run loop as exit(0) does, so that the exit saves what it saves.
  void exit_on_signals();

 private:
  friend struct WindowSignals;

  Result<WindowHandle> build_window_on_main(WebviewWindowSettings settings);
  Result<void> build_tray_on_main(TraySettings settings);
  bool remove_tray_on_main(const std::string& id);
  Result<void> save_window_state_on_main(std::uint32_t flags);
  // The window-state file (window_state.cpp): the facility's aspects, if it
  // is registered; the saved aspects applied to a window being built (they
  // may decide whether it is shown), which from then on keeps track of its
  // normal size and place; a closing window's state saved; every window's
  // state saved as the loop ends; the temporary files that interrupted
  // saves left, removed at start-up.
  std::optional<std::uint32_t> window_state_flags() const;
  void remove_stale_window_state_files();
  void attach_window_state(GtkWebviewWindow& window, bool& visible);
  void save_closing_window_state(GtkWebviewWindow& window);
  void save_window_state_at_exit();
  Result<void> save_windows_state(std::uint32_t flags, const std::vector<GtkWebviewWindow*>& windows);
  // Second launches reach the application from now on (single_instance.cpp).
  void serve_second_launches();
  // The web context for a data folder, or the ephemeral one; made at first use.
  WebKitWebContext* web_context(const std::optional<std::filesystem::path>& data_directory, bool incognito);
  GObjectRef<WebKitWebContext> new_web_context(GObjectRef<WebKitWebsiteDataManager> manager);
  void window_destroyed(GtkWebviewWindow& window);

  AppBuilder builder_;
  AppContext context_;
  XdgPathResolver paths_;
  std::unique_ptr<ThreadPoolRuntime> runtime_;
  RunEventHandler on_run_event_;

  mutable std::mutex windows_mutex_;
  std::vector<std::shared_ptr<GtkWebviewWindow>> windows_;  // in creation order

  // Main thread only.
  std::map<std::string, GObjectRef<WebKitWebContext>> contexts_;  // by data folder
  GObjectRef<WebKitWebContext> ephemeral_context_;
  std::vector<std::unique_ptr<TrayEntry>> trays_;
  unsigned next_tray_number_ = 0;
  bool web_view_made_ = false;
  // The view whose "create" signal is being answered: a pop-up built for it
  // is loaded by WebKit itself.
  WebKitWebView* creating_for_ = nullptr;

  // Main thread only.
  std::unique_ptr<GlobalShortcuts> shortcuts_;
  // Set before the loop runs and kept to the end; exit() stops it from any
  // thread.
  std::unique_ptr<SingleInstance> single_instance_;

  std::vector<guint> signal_sources_;  // main thread only
  GMainLoop* loop_ = nullptr;
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_status_{0};
};

}  // namespace dorv::shell::gtk
