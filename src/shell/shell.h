// The shell's interface: what the application calls to build windows, reach
// them by label, run tasks and timers, keep shared state and resolve folders.
// The GTK/WebKitGTK backend (src/shell/gtk/) implements it for the product;
// tests implement it in memory. No GTK type appears here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/result.h"
#include "shell/embedded.h"
#include "shell/url.h"

namespace dorv::shell {

class App;
class WebviewWindow;
using AppHandle = std::shared_ptr<App>;
using WindowHandle = std::shared_ptr<WebviewWindow>;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Monitor {
  double scale_factor = 1.0;
};

enum class Theme { Light, Dark };

// A cookie of a web view's store, as stored.
struct Cookie {
  enum class SameSite { NoRestriction, Lax, Strict };
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  SameSite same_site = SameSite::NoRestriction;
  bool secure = false;
  bool http_only = false;
};

// The platform web view, lent to a routine that runs on the main thread.
class NativeWebview {
 public:
  virtual ~NativeWebview() = default;
  // One history step, taken without asking first whether there is an entry
  // to go to.
  virtual void go_back() = 0;
  virtual void go_forward() = 0;
};

// A desktop notification as a page asks for it. The icon is the page's text;
// the shell decides what of it may be shown.
struct NotificationRequest {
  std::string title;
  std::string body;
  std::string icon;
};

// ---- windows ----

class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;

  // Label of the window and of its one web view.
  virtual const std::string& label() const = 0;
  virtual AppHandle app() const = 0;

  // Window operations: carried out at once on the main thread, posted to it
  // (and waited for) from any other thread.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> set_focus() = 0;
  // A minimised window counts as visible.
  virtual Result<bool> is_visible() = 0;
  // Whether the window is minimised, and bringing it back from that state.
  // Backends override both; the defaults report that they cannot.
  virtual Result<bool> is_minimized() { return fail("is_minimized is not supported by this shell"); }
  virtual Result<void> unminimize() { return fail("unminimize is not supported by this shell"); }
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_icon(const embedded::Image& icon) = 0;
  // The icon the desktop shows for the window in task bars and switchers.
  virtual Result<void> set_taskbar_icon(const embedded::Image& icon) = 0;
  virtual Result<void> close() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;

  // Web-view operations.
  virtual Result<Url> url() = 0;
  // Runs the script in the page; nothing waits for it to finish.
  virtual Result<void> eval(const std::string& script) = 0;
  // 1.0 is 100 %.
  virtual Result<void> set_zoom(double factor) = 0;
  virtual Result<void> reload() = 0;
  // Runs `routine` with the platform web view on the main thread: at once
  // when called there, otherwise posted without waiting. Fails only when the
  // routine cannot be handed over (the window is gone).
  virtual Result<void> with_webview(std::function<void(NativeWebview&)> routine) = 0;
  // An explicit dark or light theme for the window and its web view.
  virtual Result<void> set_theme(Theme theme) = 0;
  // The count on the application's launcher entry; none removes it.
  virtual Result<void> set_badge_count(std::optional<std::int64_t> count) = 0;
  // The cookies the web view's store holds for `url` (those a request to it
  // would carry), in the store's order. From another thread the caller waits
  // for the main loop's answer.
  virtual Result<std::vector<Cookie>> cookies_for_url(const Url& url) = 0;
};

// ---- building windows ----

// Where a web view starts: an external address, or an app path that the
// shell resolves against its own origin (an absolute URL text stands for
// that URL, anything else names an embedded asset).
struct ExternalUrl {
  Url url;
};
struct AppPath {
  std::string path;
};
using WebviewUrl = std::variant<ExternalUrl, AppPath>;

// What a page asked for when it opened a window.
struct WindowFeatures {
  std::optional<LogicalSize> size;
  std::optional<LogicalPosition> position;
  // The opener's web view, as the backend knows it; links the new web view
  // to it so that the page's window.open gets a window object.
  std::shared_ptr<void> opener;
};

struct NewWindowResponse {
  // Empty for "deny"; otherwise the window whose web view serves the request.
  WindowHandle window;
};
using NewWindowHook = std::function<NewWindowResponse(const Url& url, const WindowFeatures& features)>;

// A download the web view itself starts, and how it goes.
struct DownloadEvent {
  enum class Kind { Requested, Finished } kind = Kind::Requested;
  Url url;
  // Requested: the destination the web view proposes (may be empty); the
  // hook may set it. Finished: where the file went, if known.
  std::filesystem::path destination;
  bool success = false;  // Finished only
  // Requested: bytes the web view adds to the destination's file name while
  // it writes (a temporary name beside it), which the name leaves room for.
  std::size_t writing_suffix_bytes = 0;
};
// For Requested: true lets the download go on (to `destination`), false
// cancels it.
using DownloadHook = std::function<bool(const WindowHandle& webview, DownloadEvent& event)>;

struct InitScript {
  std::string source;
  // What the builder asked for; the backend runs every script in all frames.
  bool main_frame_only = false;
};

// The web view's browser switches.
struct BrowserSwitches {
  bool ignore_certificate_errors = false;
  bool shared_array_buffer = false;
  bool webgpu = false;
  // Accepted only with the schemes "http" and "socks5".
  std::optional<Url> proxy;
};

struct WebviewWindowSettings {
  std::string label;
  WebviewUrl url = AppPath{"index.html"};
  std::string title;
  bool visible = true;
  std::optional<std::string> user_agent;
  bool resizable = true;
  bool maximized = false;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool always_on_top = false;
  bool incognito = false;
  bool fullscreen = false;
  std::vector<InitScript> init_scripts;
  // The browser switches the backend applies where the platform has an
  // equivalent, and their browser-argument text as the builder computed it
  // from them (WebKitGTK takes no such text: the backend keeps it with the
  // window's settings).
  BrowserSwitches browser;
  std::optional<std::string> browser_args;
  std::optional<std::filesystem::path> data_directory;
  std::optional<Theme> theme;
  bool decorations = true;
  std::optional<WindowFeatures> features;
  bool focused = false;
  NewWindowHook on_new_window;
  DownloadHook on_download;
};

// The proxy schemes the web view's proxy setting takes.
Result<void> check_proxy_url(const Url& url);

// "scheme://host:port" of a proxy of those schemes: the host as the URL
// prints it, the URL's own port, else 80 for http and 1080 for socks5.
std::string proxy_address(const Url& proxy);

// ---- folders ----

class PathResolver {
 public:
  virtual ~PathResolver() = default;
  // The user's data folder ($XDG_DATA_HOME, else ~/.local/share): the
  // counterpart of the roaming application data folder.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  // data_dir() joined with the application's identifier.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // $XDG_CONFIG_HOME (else ~/.config) joined with the identifier.
  virtual Result<std::filesystem::path> app_config_dir() const = 0;
  virtual Result<std::filesystem::path> download_dir() const = 0;
  virtual Result<std::filesystem::path> home_dir() const = 0;
};

// ---- tasks and timers ----

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs `task` on a worker of the runtime; nothing waits for it.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on a worker once `delay` has passed.
  virtual void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// ---- tray and global shortcut ----

// Pixels the shell owns (a loaded image, or a copy of an embedded one).
struct OwnedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgba;
};

struct MenuItem {
  std::string id;
  std::string text;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Leave, Move } kind = Kind::Click;
  enum class Button { Left, Right, Middle } button = Button::Left;
  enum class ButtonState { Up, Down } button_state = ButtonState::Up;
};

using MenuEventHandler = std::function<void(App& app, const std::string& item_id)>;
using TrayIconEventHandler = std::function<void(App& app, const TrayIconEvent& event)>;

struct TraySettings {
  // Empty: the shell chooses one.
  std::optional<std::string> id;
  std::vector<MenuItem> menu;
  MenuEventHandler on_menu_event;
  TrayIconEventHandler on_icon_event;
  std::optional<OwnedImage> icon;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool menu_on_left_click = true;
};

// A parsed key combination, e.g. "CmdOrCtrl+Shift+K".
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // the key's name, e.g. "K", "F5", "Space"
  bool operator==(const Shortcut&) const = default;
};

struct ShortcutEvent {
  enum class State { Pressed, Released } state = State::Pressed;
};
using ShortcutHandler = std::function<void(App& app, const Shortcut& shortcut, const ShortcutEvent& event)>;

// Parses the global-shortcut syntax: modifiers and one key joined by "+".
Result<Shortcut> parse_shortcut(std::string_view text);

// ---- window state ----

// The aspects of a window that the window-state facility saves and restores.
enum class WindowStateFlag : std::uint32_t {
  Size = 1,
  Position = 2,
  Maximized = 4,
  Visible = 8,
  Decorations = 16,
  Fullscreen = 32,
};

// A set of those aspects.
class WindowStateFlags {
 public:
  constexpr WindowStateFlags() = default;
  constexpr WindowStateFlags(WindowStateFlag flag) : bits_(static_cast<std::uint32_t>(flag)) {}

  constexpr bool has(WindowStateFlag flag) const { return (bits_ & static_cast<std::uint32_t>(flag)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr WindowStateFlags operator|(WindowStateFlags other) const { return WindowStateFlags(bits_ | other.bits_); }
  constexpr bool operator==(const WindowStateFlags&) const = default;

 private:
  constexpr explicit WindowStateFlags(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};

constexpr WindowStateFlags operator|(WindowStateFlag a, WindowStateFlag b) { return WindowStateFlags(a) | b; }

// ---- the application ----

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  virtual WindowHandle get_webview_window(std::string_view label) = 0;
  virtual std::vector<WindowHandle> webview_windows() = 0;
  virtual Result<WindowHandle> build_webview_window(WebviewWindowSettings settings) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<embedded::Image> default_window_icon() = 0;
  // The icon the running executable carries, or an error.
  virtual Result<embedded::Image> executable_icon() = 0;
  virtual const PathResolver& path() const = 0;
  virtual Runtime& runtime() = 0;
  // Removes a tray icon by its identifier; false when there was none.
  virtual bool remove_tray_by_id(std::string_view id) = 0;
  virtual Result<void> build_tray(TraySettings settings) = 0;
  // Registers the global-shortcut facility with its handler, then binds
  // shortcuts to it.
  virtual Result<void> register_shortcut_facility(ShortcutHandler handler) = 0;
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  // Writes the window-state file now, for the given aspects.
  virtual Result<void> save_window_state(WindowStateFlags flags) = 0;
  // Ends the event loop; the run-event handler sees the exit event first.
  virtual void exit(int status) = 0;
  // Shows a desktop notification through the notification facility; the
  // error's text says why it could not be shown.
  virtual Result<void> show_notification(const NotificationRequest& request) = 0;

  // Managed state, one value per type. False when a value of that type was
  // already there (it is kept).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  AppHandle handle() { return shared_from_this(); }

 private:
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// ---- events and handlers ----

struct PageLoadPayload {
  enum class Event { Started, Finished } event = Event::Started;
  Url url;
};
using PageLoadHandler = std::function<void(const WindowHandle& webview, const PageLoadPayload& payload)>;

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Other } kind = Kind::Other;
  // For CloseRequested: set by a handler to keep the window open.
  bool prevent_close = false;
};
using WindowEventHandler = std::function<void(const WindowHandle& window, WindowEvent& event)>;

enum class RunEvent { Ready, ExitRequested, Exit };
using RunEventHandler = std::function<void(App& app, RunEvent event)>;

using SetupHook = std::function<Result<void>(App& app)>;

// A page's call of a native command.
struct InvokeRequest {
  std::string command;
  std::string args_json;  // the arguments object as JSON text
  WindowHandle webview;
  // The origin of the calling document ("scheme://host[:port]", or "null"
  // when it is opaque), fixed when that document was made: never the top
  // page's for a subframe, nor the address a pending navigation leads to.
  std::string frame_origin;
  bool main_frame = true;
};
// Settles the page's call: the result as JSON text, or the error's text.
using InvokeResponder = std::function<void(Result<std::string> result)>;
// False when the handler does not know the command.
using InvokeHandler = std::function<bool(const InvokeRequest& request, InvokeResponder respond)>;

// A facility of the shell registered on the builder, by name, with its own
// settings.
struct Facility {
  std::string name;
  // Window-state persistence: the aspects saved and restored.
  WindowStateFlags window_state_flags;
  // Single-instance enforcement: called in the first instance with the
  // second launch's arguments and working folder.
  std::function<void(App& app, std::vector<std::string> args, std::string cwd)> on_second_instance;
};

namespace facilities {
inline constexpr std::string_view kWindowState = "window-state";
inline constexpr std::string_view kOAuth = "oauth";
inline constexpr std::string_view kHttp = "http";
inline constexpr std::string_view kShell = "shell";
inline constexpr std::string_view kNotification = "notification";
inline constexpr std::string_view kOpener = "opener";
inline constexpr std::string_view kSingleInstance = "single-instance";
}  // namespace facilities

// The application builder: facilities and handlers, in registration order.
struct AppBuilder {
  std::vector<Facility> facilities;
  PageLoadHandler on_page_load;
  InvokeHandler invoke_handler;
  SetupHook setup;
  WindowEventHandler on_window_event;

  AppBuilder& plugin(Facility facility) {
    facilities.push_back(std::move(facility));
    return *this;
  }
};

}  // namespace dorv::shell
