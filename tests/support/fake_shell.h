// Test only: an in-memory shell for the application layer's tests. It builds
// no native window; it records what the application asks of the shell and
// answers as each test configures it. Window operations run at once; every
// part is guarded by a mutex, so extra-window threads may call it too.
//
// Typical use:
//   auto app = FakeApp::create(temp_dir);
//   auto window = build_app_window(*app, ...);
//   app->window("dorv")->calls();        // {"show", "icon", "taskbar_icon"}
//   app->runtime_fake().advance(3000);   // runs the tasks due by then
//   app->shutdown();                     // in TearDown: breaks handle cycles
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace dorv::testing {

// ---- tasks and timers on a virtual clock ----

class FakeRuntime final : public shell::Runtime {
 public:
  void spawn(std::function<void()> task) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // Moves the clock forward by `ms`, running every task that falls due on
  // the way (tasks spawned meanwhile included), in due order.
  void advance(std::int64_t ms);
  // Runs the tasks due now.
  void run_due() { advance(0); }
  // Runs everything queued, moving the clock to each task's time.
  void run_all();

  std::int64_t now_ms() const;
  std::size_t pending() const;
  // Delays of every spawn_after call, in milliseconds, in call order.
  std::vector<std::int64_t> delays() const;

 private:
  struct Task {
    std::int64_t due;
    std::uint64_t order;
    std::function<void()> run;
  };
  // Takes the earliest task due at or before `limit`, if any.
  std::optional<Task> take_due(std::int64_t limit);

  mutable std::mutex mutex_;
  std::int64_t now_ = 0;
  std::uint64_t next_order_ = 0;
  std::vector<Task> tasks_;
  std::vector<std::int64_t> delays_;
};

// ---- folders ----

class FakePathResolver final : public shell::PathResolver {
 public:
  enum class Folder { Data, AppData, AppConfig, Download, Home };

  // data: root/data, app data: root/data/<identifier>, app config:
  // root/config/<identifier>, downloads: root/Downloads, home: root/home.
  // Nothing is created on disk.
  FakePathResolver(const std::filesystem::path& root, const std::string& identifier);

  void set(Folder folder, std::filesystem::path path);
  // The folder's query fails with `error` until set() is called for it.
  void fail(Folder folder, Error error);

  Result<std::filesystem::path> data_dir() const override { return get(Folder::Data); }
  Result<std::filesystem::path> app_data_dir() const override { return get(Folder::AppData); }
  Result<std::filesystem::path> app_config_dir() const override { return get(Folder::AppConfig); }
  Result<std::filesystem::path> download_dir() const override { return get(Folder::Download); }
  Result<std::filesystem::path> home_dir() const override { return get(Folder::Home); }

 private:
  Result<std::filesystem::path> get(Folder folder) const;

  mutable std::mutex mutex_;
  std::map<Folder, Result<std::filesystem::path>> folders_;
};

// An icon the fake owns; `image()` views its pixels.
struct FakeImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
  // width x height pixels of one colour.
  static FakeImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t shade = 0x80);
  embedded::Image image() const { return embedded::Image{width, height, rgba}; }
  bool operator==(const FakeImage&) const = default;
};

class FakeApp;

// ---- one built window ----

class FakeWindow final : public shell::WebviewWindow, public std::enable_shared_from_this<FakeWindow> {
 public:
  // The operations a test can make fail.
  enum class Op {
    Show,
    Hide,
    Minimize,
    Unminimize,
    Focus,
    IsVisible,
    IsMinimized,
    SetTitle,
    SetIcon,
    SetTaskbarIcon,
    Close,
    IsFullscreen,
    SetFullscreen,
    Url,
    Eval,
    SetZoom,
    Reload,
    WithWebview,
    SetTheme,
    SetBadgeCount,
    Cookies
  };

  FakeWindow(std::weak_ptr<FakeApp> app, shell::WebviewWindowSettings settings);

  // shell::WebviewWindow
  const std::string& label() const override { return label_; }
  shell::AppHandle app() const override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> minimize() override;
  Result<void> set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Result<void> unminimize() override;
  Result<void> set_title(const std::string& title) override;
  Result<void> set_icon(const embedded::Image& icon) override;
  Result<void> set_taskbar_icon(const embedded::Image& icon) override;
  // Closes at once: the window leaves the application (no close request is
  // sent; see request_close).
  Result<void> close() override;
  Result<bool> is_fullscreen() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<shell::Url> url() override;
  Result<void> eval(const std::string& script) override;
  Result<void> set_zoom(double factor) override;
  Result<void> reload() override;
  // Runs the routine at once with a recording web view (its steps are logged
  // as "go_back" and "go_forward").
  Result<void> with_webview(std::function<void(shell::NativeWebview&)> routine) override;
  Result<void> set_theme(shell::Theme theme) override;
  Result<void> set_badge_count(std::optional<std::int64_t> count) override;
  // The cookies set with set_cookies, whatever the address; every asked
  // address is kept (cookie_queries).
  Result<std::vector<shell::Cookie>> cookies_for_url(const shell::Url& url) override;

  // What the window was built with (hooks included).
  const shell::WebviewWindowSettings& settings() const { return settings_; }

  // Operations in call order: "show", "hide", "minimize", "unminimize",
  // "focus", "title:<text>", "icon", "taskbar_icon", "close",
  // "fullscreen:<0|1>", "zoom:<factor>", "reload", "go_back", "go_forward",
  // "theme:<dark|light>", "badge:<count|none>"; failed calls are logged as well. Queries and eval are
  // not logged.
  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<std::string> evaluated_scripts() const;

  // Current state.
  bool visible() const;
  bool minimized() const;
  bool fullscreen() const;
  bool gone() const;
  std::string title() const;
  std::optional<FakeImage> icon() const;
  std::optional<FakeImage> taskbar_icon() const;
  std::optional<double> zoom() const;
  std::optional<shell::Theme> theme() const;
  // The last count given to set_badge_count (none: removed or never set),
  // and whether it was ever called.
  std::optional<std::int64_t> badge() const;
  std::vector<shell::Url> cookie_queries() const;

  // Configuration.
  void fail(Op op, Error error);
  void succeed(Op op);
  void set_visible(bool visible);
  void set_minimized(bool minimized);
  // The address url() reports; navigation through load_page sets it too.
  void set_url(shell::Url url);
  void set_cookies(std::vector<shell::Cookie> cookies);

  // Events, as the backend would raise them.
  // The page-load handler of the application sees this window and payload;
  // a started load also moves url() to `url`.
  void load_page(const shell::Url& url, shell::PageLoadPayload::Event event = shell::PageLoadPayload::Event::Finished);
  // The window-event handler sees the event; the event comes back as the
  // handler left it.
  shell::WindowEvent send_event(shell::WindowEvent::Kind kind);
  // A close request: the handler may prevent it; otherwise the window is
  // destroyed. True when the window closed.
  bool request_close();
  // The new-window hook the window was built with; "deny" without a hook.
  shell::NewWindowResponse request_new_window(const shell::Url& url, const shell::WindowFeatures& features = {});
  // The download hook; true (allow) without a hook.
  bool download(shell::DownloadEvent& event);

  // The window leaves the application; later operations fail with
  // "the window is gone".
  void destroy();

 private:
  friend class FakeApp;
  Result<void> act(Op op, std::string entry, const std::function<void()>& change);
  std::optional<Error> failure(Op op) const;  // caller holds mutex_

  std::weak_ptr<FakeApp> app_;
  const std::string label_;
  shell::WebviewWindowSettings settings_;

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> scripts_;
  std::map<Op, Error> failures_;
  bool visible_;
  bool minimized_ = false;
  bool fullscreen_;
  bool gone_ = false;
  std::string title_;
  std::optional<shell::Url> url_;
  std::optional<FakeImage> icon_;
  std::optional<FakeImage> taskbar_icon_;
  std::optional<double> zoom_;
  std::optional<shell::Theme> theme_;
  std::optional<std::int64_t> badge_;
  std::vector<shell::Cookie> cookies_;
  std::vector<shell::Url> cookie_queries_;
};

using FakeWindowHandle = std::shared_ptr<FakeWindow>;

// ---- the application ----

class FakeApp final : public shell::App {
 public:
  // Folders live under `root` (see FakePathResolver); nothing is created.
  static std::shared_ptr<FakeApp> create(const std::filesystem::path& root,
                                         const std::string& identifier = "com.dorv.test");

  // shell::App
  shell::WindowHandle get_webview_window(std::string_view label) override;
  std::vector<shell::WindowHandle> webview_windows() override;
  // Refuses a label in use, a proxy URL that check_proxy_url refuses, and
  // whatever fail_builds/fail_build_of configured.
  Result<shell::WindowHandle> build_webview_window(shell::WebviewWindowSettings settings) override;
  std::optional<shell::Monitor> primary_monitor() override;
  std::optional<embedded::Image> default_window_icon() override;
  Result<embedded::Image> executable_icon() override;
  const shell::PathResolver& path() const override { return paths_; }
  shell::Runtime& runtime() override { return runtime_; }
  bool remove_tray_by_id(std::string_view id) override;
  Result<void> build_tray(shell::TraySettings settings) override;
  Result<void> register_shortcut_facility(shell::ShortcutHandler handler) override;
  Result<void> register_shortcut(const shell::Shortcut& shortcut) override;
  Result<void> save_window_state(shell::WindowStateFlags flags) override;
  void exit(int status) override;
  // Records the request; fails while fail_notifications is set.
  Result<void> show_notification(const shell::NotificationRequest& request) override;

  std::vector<shell::NotificationRequest> notifications() const;
  void fail_notifications(std::optional<Error> error);

  // The fakes behind the interface.
  FakePathResolver& paths() { return paths_; }
  FakeRuntime& runtime_fake() { return runtime_; }

  // Windows: the live one with a label (null when none), every window ever
  // built in build order (closed ones included), and the settings of each
  // build, failed builds included.
  FakeWindowHandle window(std::string_view label);
  std::vector<FakeWindowHandle> built_windows() const;
  std::vector<std::string> build_attempts() const;  // labels, in order
  // "<label>:<call>" for every logged window call, across windows, in order.
  std::vector<std::string> window_calls() const;

  // Window building and the desktop.
  void fail_builds(std::optional<Error> error);               // every build
  void fail_build_of(const std::string& label, Error error);  // one label
  // Called with each new window before the build returns it (on the
  // building thread): to make its operations fail, or to see the thread.
  void on_window_built(std::function<void(const FakeWindowHandle&)> hook);
  void set_primary_monitor(std::optional<shell::Monitor> monitor);
  void set_default_window_icon(std::optional<FakeImage> icon);
  void set_executable_icon(Result<FakeImage> icon);
  int executable_icon_calls() const;

  // Trays: declared ones (as the shell configuration would create them),
  // removal requests, built trays.
  void declare_tray(const std::string& id);
  std::vector<std::string> trays() const;  // present ids, built ones included
  std::vector<std::string> tray_removals() const;
  std::vector<shell::TraySettings> built_trays() const;
  void fail_tray_build(std::optional<Error> error);
  // Calls the menu or icon handler of the last built tray.
  void click_tray_menu(const std::string& item_id);
  void tray_icon_event(const shell::TrayIconEvent& event);

  // Global shortcut.
  void fail_shortcut_facility(std::optional<Error> error);
  void fail_shortcut_registration(std::optional<Error> error);
  bool shortcut_facility_registered() const;
  std::vector<shell::Shortcut> registered_shortcuts() const;
  // Calls the registered facility's handler.
  void fire_shortcut(const shell::Shortcut& shortcut, shell::ShortcutEvent::State state);

  // Window state, exit.
  void fail_window_state_save(std::optional<Error> error);
  std::vector<shell::WindowStateFlags> saved_window_states() const;
  // exit() records the status, then the run-event handler sees the exit
  // event, as when the backend's run loop ends.
  std::vector<int> exit_calls() const;

  // Handlers the backend would call: set directly, or taken from a builder
  // (its facilities are kept as well).
  void set_page_load_handler(shell::PageLoadHandler handler);
  void set_window_event_handler(shell::WindowEventHandler handler);
  void set_run_event_handler(shell::RunEventHandler handler);
  void install(const shell::AppBuilder& builder);
  std::vector<shell::Facility> facilities() const;
  // Calls the installed set-up hook.
  Result<void> run_setup();
  void fire_run_event(shell::RunEvent event);
  // Calls the single-instance facility's handler; false when none is installed.
  bool second_launch(std::vector<std::string> args = {}, std::string cwd = "/");

  // Drops every window, hook and handler, so that handles the windows hold
  // on the application are released. Call it at the end of a test.
  void shutdown();

 private:
  friend class FakeWindow;
  explicit FakeApp(const std::filesystem::path& root, const std::string& identifier);

  shell::PageLoadHandler page_load_handler() const;
  shell::WindowEventHandler window_event_handler() const;
  void log_call(const std::string& entry);
  void forget(const FakeWindow* window);

  FakePathResolver paths_;
  FakeRuntime runtime_;

  mutable std::mutex mutex_;
  std::vector<FakeWindowHandle> live_;
  std::vector<FakeWindowHandle> built_;
  std::vector<std::string> attempts_;
  std::vector<std::string> window_calls_;
  std::optional<Error> build_error_;
  std::map<std::string, Error> label_errors_;
  std::function<void(const FakeWindowHandle&)> built_hook_;
  std::optional<shell::Monitor> monitor_ = shell::Monitor{1.0};
  std::optional<FakeImage> default_icon_ = FakeImage::solid(2, 2, 0x10);
  Result<FakeImage> executable_icon_ = FakeImage::solid(4, 4, 0x20);
  int executable_icon_calls_ = 0;
  std::vector<shell::NotificationRequest> notifications_;
  std::optional<Error> notification_error_;

  std::set<std::string> trays_;
  std::vector<std::string> tray_removals_;
  std::vector<shell::TraySettings> built_trays_;
  std::optional<Error> tray_error_;
  int next_tray_ = 0;

  std::optional<Error> facility_error_;
  std::optional<Error> shortcut_error_;
  shell::ShortcutHandler shortcut_handler_;
  bool facility_registered_ = false;
  std::vector<shell::Shortcut> shortcuts_;

  std::optional<Error> window_state_error_;
  std::vector<shell::WindowStateFlags> saved_states_;
  std::vector<int> exits_;

  shell::PageLoadHandler on_page_load_;
  shell::WindowEventHandler on_window_event_;
  shell::RunEventHandler on_run_event_;
  shell::SetupHook setup_;
  std::vector<shell::Facility> facilities_;
};

using FakeAppHandle = std::shared_ptr<FakeApp>;

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace dorv::testing
