// Test only: the in-memory shell (see fake_shell.h).
#include "support/fake_shell.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>

#include "shell/app_origin.h"

namespace dorv::testing {

// ---- FakeRuntime ----

void FakeRuntime::spawn(std::function<void()> task) {
  // Queues the task as due at the current virtual time without running it; it waits for a later
  // run_due, advance or run_all. The rising order number keeps tasks with the same due time in the
  // order they were spawned.
  std::lock_guard lock(mutex_);
  tasks_.push_back(Task{now_, next_order_++, std::move(task)});
}

void FakeRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // The delay is recorded as given, while the due time treats a negative one as zero: -5 at time
  // 100 leaves -5 in delays() and a task due at 100.
  delays_.push_back(delay.count());
  tasks_.push_back(Task{now_ + std::max<std::int64_t>(delay.count(), 0), next_order_++, std::move(task)});
}

// Removes the task under the lock and hands it back, so the caller runs it with the mutex free and
// the task may spawn more.
std::optional<FakeRuntime::Task> FakeRuntime::take_due(std::int64_t limit) {
  std::lock_guard lock(mutex_);
  auto earliest = std::min_element(tasks_.begin(), tasks_.end(), [](const Task& a, const Task& b) {
    // Ties on the due time fall back to spawn order. With tasks (due 5, order 0), (due 3, order 1)
    // and (due 5, order 2), they leave in the order 1, 0, 2.
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (earliest == tasks_.end() || earliest->due > limit) return std::nullopt;
  Task task = std::move(*earliest);
  tasks_.erase(earliest);
  // The clock jumps to the task's due time, so the task sees that time through now_ms(). Taking
  // the maximum means that a task already overdue does not turn the clock back.
  now_ = std::max(now_, task.due);
  return task;
}

// The limit is fixed once, before any task runs. From 1000, advance(3000) gives 4000: a task due
// at 2000 that spawns another after 1500 has that one run at 3500, while one due at 4500 stays
// pending.
void FakeRuntime::advance(std::int64_t ms) {
  std::int64_t limit;
  {
    std::lock_guard lock(mutex_);
    limit = now_ + ms;
  }
  while (auto task = take_due(limit)) task->run();
  // Locked only after the loop, because take_due and the tasks themselves take the same
  // non-recursive mutex. The clock then lands on the limit even when no task was due.
  std::lock_guard lock(mutex_);
  now_ = limit;
}

void FakeRuntime::run_all() {
  // A task that keeps rescheduling itself would never end; stop after many.
  for (int i = 0; i < 100000; ++i) {
    // With the largest limit, whatever is queued counts as due, and the clock ends at the last due
    // time reached. If the cap is hit, the remaining tasks stay queued and the call returns
    // without an error.
    auto task = take_due(INT64_MAX);
    if (!task) return;
    task->run();
  }
}

std::int64_t FakeRuntime::now_ms() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::size_t FakeRuntime::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::vector<std::int64_t> FakeRuntime::delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

// ---- FakePathResolver ----

FakePathResolver::FakePathResolver(const std::filesystem::path& root, const std::string& identifier) {
  // Each enumerator of Folder gets an entry here, which is what lets get() use at() without a
  // missing-key case. A new enumerator needs its own line.
  folders_.insert_or_assign(Folder::Data, root / "data");
  folders_.insert_or_assign(Folder::AppData, root / "data" / identifier);
  folders_.insert_or_assign(Folder::AppConfig, root / "config" / identifier);
  folders_.insert_or_assign(Folder::Download, root / "Downloads");
  folders_.insert_or_assign(Folder::Home, root / "home");
}

void FakePathResolver::set(Folder folder, std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  folders_.insert_or_assign(folder, std::move(path));
}

void FakePathResolver::fail(Folder folder, Error error) {
  std::lock_guard lock(mutex_);
  // The namespace must be spelled out: inside this class a bare fail would name the member
  // function. The stored error replaces the path, and a later set() replaces the error in turn.
  folders_.insert_or_assign(folder, dorv::fail(std::move(error)));
}

Result<std::filesystem::path> FakePathResolver::get(Folder folder) const {
  std::lock_guard lock(mutex_);
  return folders_.at(folder);
}

// ---- FakeImage ----

FakeImage FakeImage::solid(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
  FakeImage image;
  image.width = width;
  image.height = height;
  // Widening to size_t before multiplying keeps the product out of 32-bit arithmetic on 64-bit
  // platforms. A 2 x 2 image gets 2 * 2 * 4 = 16 bytes, each equal to the shade, the fourth byte
  // of a pixel included.
  image.rgba.assign(std::size_t{width} * height * 4, static_cast<char>(shade));
  return image;
}

namespace {

// Copies the pixels into a string of its own, so a recorded icon does not depend on the caller's
// buffer staying alive.
FakeImage own(const embedded::Image& image) { return FakeImage{image.width, image.height, std::string(image.rgba)}; }

// This returns Result<void>, so the queries that return a value repeat the text themselves. Keep
// the wordings the same when changing one.
Result<void> gone_error() { return dorv::fail("the window is gone"); }

// Where a web view built with `url` starts.
std::optional<shell::Url> start_url(const shell::WebviewUrl& url) {
  if (const auto* external = std::get_if<shell::ExternalUrl>(&url)) return external->url;
  const std::string& path = std::get<shell::AppPath>(url).path;
  // An application path that already parses as an absolute URL is used as it is; otherwise it is
  // turned into an application URL first. If neither parses, the window starts without an address
  // and url() fails until one is set.
  if (auto absolute = shell::Url::parse(path)) return *absolute;
  if (auto local = shell::Url::parse(shell::app_url(path))) return *local;
  return std::nullopt;
}

}  // namespace

// ---- FakeWindow ----

FakeWindow::FakeWindow(std::weak_ptr<FakeApp> app, shell::WebviewWindowSettings settings)
    : app_(std::move(app)),
      label_(settings.label),
      settings_(std::move(settings)),
      visible_(settings_.visible),
      fullscreen_(settings_.fullscreen),
      title_(settings_.title),
      url_(start_url(settings_.url)) {}

// The window holds only a weak reference, because the application owns its windows and a strong
// one would form a cycle. The handle is null once the application is gone.
shell::AppHandle FakeWindow::app() const { return app_.lock(); }

std::optional<Error> FakeWindow::failure(Op op) const {
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// Common path of the logged operations: log, check that the window still exists, check for a
// configured failure, then apply the change. The change runs under the window's mutex, so it must
// touch the fields directly and not call the locking accessors.
Result<void> FakeWindow::act(Op op, std::string entry, const std::function<void()>& change) {
  // Logged before the window's mutex is taken, so this path does not hold the window's and the
  // application's mutexes together. Retitling window "main" to "A" gives "main:title:A" here and
  // "title:A" in the window's own list.
  if (auto owner = app_.lock()) owner->log_call(label_ + ":" + entry);
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(entry));
  // A gone window reports that even when a failure is configured for the operation. Both checks
  // follow the logging, so refused calls still appear in calls().
  if (gone_) return gone_error();
  if (auto error = failure(op)) return dorv::fail(*error);
  change();
  return {};
}

Result<void> FakeWindow::show() {
  // Visibility and minimization are independent flags: showing a minimized window leaves it
  // minimized, and unminimizing a hidden one leaves it hidden.
  return act(Op::Show, "show", [this] { visible_ = true; });
}

Result<void> FakeWindow::hide() {
  return act(Op::Hide, "hide", [this] { visible_ = false; });
}

Result<void> FakeWindow::minimize() {
  return act(Op::Minimize, "minimize", [this] { minimized_ = true; });
}

Result<void> FakeWindow::unminimize() {
  return act(Op::Unminimize, "unminimize", [this] { minimized_ = false; });
}

Result<void> FakeWindow::set_focus() {
  // Focus has no state to read back; the entry in calls() is its only trace. It neither shows nor
  // unminimizes the window.
  return act(Op::Focus, "focus", [] {});
}

// Queries bypass act(), so they leave no log entry, but they check in the same order: a gone
// window first, then the configured failure, then the value.
Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(mutex_);
  if (gone_) return dorv::fail("the window is gone");
  if (auto error = failure(Op::IsVisible)) return dorv::fail(*error);
  return visible_;
}

Result<bool> FakeWindow::is_minimized() {
  std::lock_guard lock(mutex_);
  if (gone_) return dorv::fail("the window is gone");
  if (auto error = failure(Op::IsMinimized)) return dorv::fail(*error);
  return minimized_;
}

Result<void> FakeWindow::set_title(const std::string& title) {
  // Capturing the title by reference is sound because act() runs the change before it returns and
  // does not keep it.
  return act(Op::SetTitle, "title:" + title, [this, &title] { title_ = title; });
}

Result<void> FakeWindow::set_icon(const embedded::Image& icon) {
  // The pixels are copied inside the change, so a refused call leaves the previous icon in place.
  return act(Op::SetIcon, "icon", [this, &icon] { icon_ = own(icon); });
}

Result<void> FakeWindow::set_taskbar_icon(const embedded::Image& icon) {
  return act(Op::SetTaskbarIcon, "taskbar_icon", [this, &icon] { taskbar_icon_ = own(icon); });
}

Result<void> FakeWindow::close() {
  auto result = act(Op::Close, "close", [] {});
  // destroy() takes the window's mutex, so it has to run after act() has released it. When the
  // close is refused, the window stays live and can be closed again.
  if (result) destroy();
  return result;
}

Result<bool> FakeWindow::is_fullscreen() {
  std::lock_guard lock(mutex_);
  if (gone_) return dorv::fail("the window is gone");
  if (auto error = failure(Op::IsFullscreen)) return dorv::fail(*error);
  return fullscreen_;
}

Result<void> FakeWindow::set_fullscreen(bool fullscreen) {
  return act(Op::SetFullscreen, fullscreen ? "fullscreen:1" : "fullscreen:0",
             [this, fullscreen] { fullscreen_ = fullscreen; });
}

Result<shell::Url> FakeWindow::url() {
  std::lock_guard lock(mutex_);
  if (gone_) return dorv::fail("the window is gone");
  if (auto error = failure(Op::Url)) return dorv::fail(*error);
  if (!url_) return dorv::fail("the web view has no address");
  return *url_;
}

Result<void> FakeWindow::eval(const std::string& script) {
  std::lock_guard lock(mutex_);
  if (gone_) return gone_error();
  if (auto error = failure(Op::Eval)) return dorv::fail(*error);
  // The script is only stored, not run, and only when the call succeeds; unlike the logged
  // operations, a refused eval leaves no trace.
  scripts_.push_back(script);
  return {};
}

Result<void> FakeWindow::set_zoom(double factor) {
  std::ostringstream entry;
  // A stream drops trailing zeros: 1.0 is logged as "zoom:1" and 1.25 as "zoom:1.25".
  // std::to_string would give "zoom:1.000000", and expected entries in tests would no longer
  // match.
  entry << "zoom:" << factor;
  return act(Op::SetZoom, entry.str(), [this, factor] { zoom_ = factor; });
}

Result<void> FakeWindow::reload() {
  return act(Op::Reload, "reload", [] {});
}

namespace {
// Keeps no history of its own; each step is passed by name to the callback, which decides where it
// is recorded.
class RecordingWebview final : public shell::NativeWebview {
 public:
  explicit RecordingWebview(std::function<void(std::string)> log) : log_(std::move(log)) {}
  void go_back() override { log_("go_back"); }
  void go_forward() override { log_("go_forward"); }

 private:
  std::function<void(std::string)> log_;
};
}  // namespace

Result<void> FakeWindow::with_webview(std::function<void(shell::NativeWebview&)> routine) {
  {
    // The lock covers only the checks. The callback below takes the same mutex for each step, so
    // holding it while the routine runs would deadlock.
    std::lock_guard lock(mutex_);
    if (gone_) return gone_error();
    if (auto error = failure(Op::WithWebview)) return dorv::fail(*error);
  }
  // The web view lives on this stack frame, so the routine must not keep a reference to it. Only
  // its steps are logged, in the same order as in act(): the application first, then the window.
  RecordingWebview webview([this](std::string entry) {
    if (auto owner = app_.lock()) owner->log_call(label_ + ":" + entry);
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(entry));
  });
  routine(webview);
  return {};
}

Result<void> FakeWindow::set_theme(shell::Theme theme) {
  return act(Op::SetTheme, theme == shell::Theme::Dark ? "theme:dark" : "theme:light",
             [this, theme] { theme_ = theme; });
}

Result<void> FakeWindow::set_badge_count(std::optional<std::int64_t> count) {
  // A count of zero is a value of its own: it logs "badge:0" and is stored as 0, while an empty
  // count logs "badge:none" and clears the badge.
  return act(Op::SetBadgeCount, count ? "badge:" + std::to_string(*count) : std::string("badge:none"),
             [this, count] { badge_ = count; });
}

Result<std::vector<shell::Cookie>> FakeWindow::cookies_for_url(const shell::Url& url) {
  std::lock_guard lock(mutex_);
  // The address is recorded before the checks, so cookie_queries() also holds queries that then
  // failed.
  cookie_queries_.push_back(url);
  if (gone_) return dorv::fail("the window is gone");
  if (auto error = failure(Op::Cookies)) return dorv::fail(*error);
  return cookies_;
}

std::optional<double> FakeWindow::zoom() const {
  std::lock_guard lock(mutex_);
  return zoom_;
}

std::optional<shell::Theme> FakeWindow::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

std::optional<std::int64_t> FakeWindow::badge() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

std::vector<shell::Url> FakeWindow::cookie_queries() const {
  std::lock_guard lock(mutex_);
  return cookie_queries_;
}

void FakeWindow::set_cookies(std::vector<shell::Cookie> cookies) {
  std::lock_guard lock(mutex_);
  cookies_ = std::move(cookies);
}

std::vector<std::string> FakeWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Clears this window's list only; the application's window_calls() keeps its entries.
void FakeWindow::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<std::string> FakeWindow::evaluated_scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool FakeWindow::fullscreen() const {
  std::lock_guard lock(mutex_);
  return fullscreen_;
}

bool FakeWindow::gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

std::string FakeWindow::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

std::optional<FakeImage> FakeWindow::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::optional<FakeImage> FakeWindow::taskbar_icon() const {
  std::lock_guard lock(mutex_);
  return taskbar_icon_;
}

// The failure stays in force for each later call of the operation until succeed() removes it; a
// second fail() for the same operation replaces the error.
void FakeWindow::fail(Op op, Error error) {
  std::lock_guard lock(mutex_);
  failures_.insert_or_assign(op, std::move(error));
}

void FakeWindow::succeed(Op op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

// Sets the state directly: no log entry, no configured failure, and no check that the window still
// exists.
void FakeWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

void FakeWindow::set_minimized(bool minimized) {
  std::lock_guard lock(mutex_);
  minimized_ = minimized;
}

void FakeWindow::set_url(shell::Url url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

// The address is set first, for either kind of event, so a handler that asks the window for url()
// gets the new one. The handler runs with no lock held and may call back into the window or the
// application.
void FakeWindow::load_page(const shell::Url& url, shell::PageLoadPayload::Event event) {
  set_url(url);
  auto owner = app_.lock();
  auto handler = owner ? owner->page_load_handler() : nullptr;
  if (handler) handler(shared_from_this(), shell::PageLoadPayload{event, url});
}

shell::WindowEvent FakeWindow::send_event(shell::WindowEvent::Kind kind) {
  // The event starts with closing allowed. Without a handler it comes back unchanged, so
  // request_close() then destroys the window.
  shell::WindowEvent event{kind, false};
  auto owner = app_.lock();
  auto handler = owner ? owner->window_event_handler() : nullptr;
  if (handler) handler(shared_from_this(), event);
  return event;
}

bool FakeWindow::request_close() {
  if (send_event(shell::WindowEvent::Kind::CloseRequested).prevent_close) return false;
  // Unlike close(), this path writes no "close" entry and ignores a failure configured for that
  // operation.
  destroy();
  return true;
}

shell::NewWindowResponse FakeWindow::request_new_window(const shell::Url& url, const shell::WindowFeatures& features) {
  shell::NewWindowHook hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called after it is released, so it may use this window
    // freely. shutdown() empties the hook, after which the default response is returned.
    hook = settings_.on_new_window;
  }
  if (!hook) return {};
  return hook(url, features);
}

bool FakeWindow::download(shell::DownloadEvent& event) {
  shell::DownloadHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = settings_.on_download;
  }
  if (!hook) return true;
  return hook(shared_from_this(), event);
}

void FakeWindow::destroy() {
  {
    std::lock_guard lock(mutex_);
    // Only the first call goes on, so destroying twice is harmless. The flag is set under the
    // window's mutex, and the application is told after its release, which keeps the two mutexes
    // from nesting.
    if (gone_) return;
    gone_ = true;
  }
  if (auto owner = app_.lock()) owner->forget(this);
}

// ---- FakeApp ----

FakeApp::FakeApp(const std::filesystem::path& root, const std::string& identifier) : paths_(root, identifier) {}

std::shared_ptr<FakeApp> FakeApp::create(const std::filesystem::path& root, const std::string& identifier) {
  // std::make_shared cannot reach the private constructor. The application must be owned by a
  // shared pointer from the start, since building a window calls shared_from_this().
  return std::shared_ptr<FakeApp>(new FakeApp(root, identifier));
}

shell::WindowHandle FakeApp::get_webview_window(std::string_view label) { return window(label); }

FakeWindowHandle FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // Only live windows are searched, so a closed one is no longer found although built_windows()
  // still holds it. Reading a label needs no window lock because it is constant.
  for (const auto& w : live_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

std::vector<shell::WindowHandle> FakeApp::webview_windows() {
  std::lock_guard lock(mutex_);
  return {live_.begin(), live_.end()};
}

Result<shell::WindowHandle> FakeApp::build_webview_window(shell::WebviewWindowSettings settings) {
  FakeWindowHandle window;
  std::function<void(const FakeWindowHandle&)> hook;
  {
    std::lock_guard lock(mutex_);
    attempts_.push_back(settings.label);
    if (build_error_) return dorv::fail(*build_error_);
    if (auto it = label_errors_.find(settings.label); it != label_errors_.end()) return dorv::fail(it->second);
    for (const auto& w : live_) {
      if (w->label() == settings.label) {
        return dorv::fail(Error("a window labelled '" + settings.label + "' already exists", ErrorKind::AlreadyExists));
      }
    }
    if (settings.browser.proxy) {
      if (auto checked = shell::check_proxy_url(*settings.browser.proxy); !checked) return dorv::fail(checked.error());
    }
    window = std::make_shared<FakeWindow>(std::static_pointer_cast<FakeApp>(shared_from_this()), std::move(settings));
    live_.push_back(window);
    built_.push_back(window);
    hook = built_hook_;
  }
  if (hook) hook(window);
  return shell::WindowHandle(window);
}

void FakeApp::on_window_built(std::function<void(const FakeWindowHandle&)> hook) {
  std::lock_guard lock(mutex_);
  built_hook_ = std::move(hook);
}

std::optional<shell::Monitor> FakeApp::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

std::optional<embedded::Image> FakeApp::default_window_icon() {
  std::lock_guard lock(mutex_);
  if (!default_icon_) return std::nullopt;
  // The returned image views pixels held by this object, so it is valid only until the icon is
  // replaced or the application goes.
  return default_icon_->image();
}

Result<embedded::Image> FakeApp::executable_icon() {
  std::lock_guard lock(mutex_);
  // Counted before the result is checked, so failed requests are included.
  ++executable_icon_calls_;
  if (!executable_icon_) return dorv::fail(executable_icon_.error());
  return executable_icon_->image();
}

bool FakeApp::remove_tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  // The request is recorded even when no tray has this id; the return value tells whether one was
  // removed.
  tray_removals_.emplace_back(id);
  return trays_.erase(std::string(id)) > 0;
}

Result<void> FakeApp::build_tray(shell::TraySettings settings) {
  std::lock_guard lock(mutex_);
  if (tray_error_) return dorv::fail(*tray_error_);
  // A tray without an id gets a numbered one, the first being "tray-1". The id is written back
  // into the settings, so built_trays() shows it.
  if (!settings.id) settings.id = "tray-" + std::to_string(++next_tray_);
  trays_.insert(*settings.id);
  built_trays_.push_back(std::move(settings));
  return {};
}

Result<void> FakeApp::register_shortcut_facility(shell::ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (facility_error_) return dorv::fail(*facility_error_);
  // Registering again replaces the handler. A configured failure returns before this line and
  // leaves an earlier registration working.
  shortcut_handler_ = std::move(handler);
  facility_registered_ = true;
  return {};
}

Result<void> FakeApp::register_shortcut(const shell::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  // The facility has to be registered before any shortcut. A refused shortcut is not recorded,
  // unlike refused notifications and window-state saves.
  if (!facility_registered_) return dorv::fail("the global-shortcut facility is not registered");
  if (shortcut_error_) return dorv::fail(*shortcut_error_);
  shortcuts_.push_back(shortcut);
  return {};
}

Result<void> FakeApp::save_window_state(shell::WindowStateFlags flags) {
  std::lock_guard lock(mutex_);
  saved_states_.push_back(flags);
  if (window_state_error_) return dorv::fail(*window_state_error_);
  return {};
}

Result<void> FakeApp::show_notification(const shell::NotificationRequest& request) {
  std::lock_guard lock(mutex_);
  notifications_.push_back(request);
  if (notification_error_) return dorv::fail(*notification_error_);
  return {};
}

std::vector<shell::NotificationRequest> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

void FakeApp::fail_notifications(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  notification_error_ = std::move(error);
}

void FakeApp::exit(int status) {
  shell::RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    exits_.push_back(status);
    // The handler is copied so that it runs with the lock free and can call the application again.
    // The process does not end: exit() returns to its caller once the handler is done.
    handler = on_run_event_;
  }
  // The run loop ends: the run-event handler sees the exit event.
  if (handler) handler(*this, shell::RunEvent::Exit);
}

std::vector<FakeWindowHandle> FakeApp::built_windows() const {
  std::lock_guard lock(mutex_);
  return built_;
}

std::vector<std::string> FakeApp::build_attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::vector<std::string> FakeApp::window_calls() const {
  std::lock_guard lock(mutex_);
  return window_calls_;
}

void FakeApp::fail_builds(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}

void FakeApp::fail_build_of(const std::string& label, Error error) {
  std::lock_guard lock(mutex_);
  // The error applies to each later build with this label and has no call to lift it; a second
  // call only replaces it.
  label_errors_.insert_or_assign(label, std::move(error));
}

void FakeApp::set_primary_monitor(std::optional<shell::Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

void FakeApp::set_default_window_icon(std::optional<FakeImage> icon) {
  std::lock_guard lock(mutex_);
  default_icon_ = std::move(icon);
}

void FakeApp::set_executable_icon(Result<FakeImage> icon) {
  std::lock_guard lock(mutex_);
  executable_icon_ = std::move(icon);
}

int FakeApp::executable_icon_calls() const {
  std::lock_guard lock(mutex_);
  return executable_icon_calls_;
}

void FakeApp::declare_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  // A declared tray has an id but no settings, so it does not become the target of
  // click_tray_menu() or tray_icon_event().
  trays_.insert(id);
}

std::vector<std::string> FakeApp::trays() const {
  std::lock_guard lock(mutex_);
  // The ids come from a set, so they are sorted and unique, not in creation order.
  return {trays_.begin(), trays_.end()};
}

std::vector<std::string> FakeApp::tray_removals() const {
  std::lock_guard lock(mutex_);
  return tray_removals_;
}

std::vector<shell::TraySettings> FakeApp::built_trays() const {
  std::lock_guard lock(mutex_);
  return built_trays_;
}

void FakeApp::fail_tray_build(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  tray_error_ = std::move(error);
}

void FakeApp::click_tray_menu(const std::string& item_id) {
  shell::MenuEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Removing a tray by id leaves built_trays_ alone, so the last built tray still receives
    // clicks afterwards. With no tray built, the handler stays empty and nothing happens.
    if (!built_trays_.empty()) handler = built_trays_.back().on_menu_event;
  }
  if (handler) handler(*this, item_id);
}

void FakeApp::tray_icon_event(const shell::TrayIconEvent& event) {
  shell::TrayIconEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!built_trays_.empty()) handler = built_trays_.back().on_icon_event;
  }
  if (handler) handler(*this, event);
}

void FakeApp::fail_shortcut_facility(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  facility_error_ = std::move(error);
}

void FakeApp::fail_shortcut_registration(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  shortcut_error_ = std::move(error);
}

bool FakeApp::shortcut_facility_registered() const {
  std::lock_guard lock(mutex_);
  return facility_registered_;
}

std::vector<shell::Shortcut> FakeApp::registered_shortcuts() const {
  std::lock_guard lock(mutex_);
  return shortcuts_;
}

void FakeApp::fire_shortcut(const shell::Shortcut& shortcut, shell::ShortcutEvent::State state) {
  shell::ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The shortcut is passed on without being looked up among the registered ones, so a test can
    // also fire one that was not registered.
    handler = shortcut_handler_;
  }
  if (handler) handler(*this, shortcut, shell::ShortcutEvent{state});
}

void FakeApp::fail_window_state_save(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  window_state_error_ = std::move(error);
}

std::vector<shell::WindowStateFlags> FakeApp::saved_window_states() const {
  std::lock_guard lock(mutex_);
  return saved_states_;
}

std::vector<int> FakeApp::exit_calls() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

void FakeApp::set_page_load_handler(shell::PageLoadHandler handler) {
  std::lock_guard lock(mutex_);
  on_page_load_ = std::move(handler);
}

void FakeApp::set_window_event_handler(shell::WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  on_window_event_ = std::move(handler);
}

void FakeApp::set_run_event_handler(shell::RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  on_run_event_ = std::move(handler);
}

void FakeApp::install(const shell::AppBuilder& builder) {
  std::lock_guard lock(mutex_);
  // Replaces the facilities, the page-load and window-event handlers and the set-up hook, even
  // with empty ones. The run-event handler is left as it was and is set separately.
  facilities_ = builder.facilities;
  on_page_load_ = builder.on_page_load;
  on_window_event_ = builder.on_window_event;
  setup_ = builder.setup;
}

std::vector<shell::Facility> FakeApp::facilities() const {
  std::lock_guard lock(mutex_);
  return facilities_;
}

Result<void> FakeApp::run_setup() {
  shell::SetupHook hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied out because set-up may build windows or trays, which take this mutex.
    hook = setup_;
  }
  if (!hook) return dorv::fail("no set-up hook is installed");
  return hook(*this);
}

void FakeApp::fire_run_event(shell::RunEvent event) {
  shell::RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_run_event_;
  }
  if (handler) handler(*this, event);
}

bool FakeApp::second_launch(std::vector<std::string> args, std::string cwd) {
  std::function<void(App&, std::vector<std::string>, std::string)> handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& facility : facilities_) {
      if (facility.name == shell::facilities::kSingleInstance && facility.on_second_instance) {
        // The loop does not stop at a match, so the last single-instance facility with a handler
        // wins.
        handler = facility.on_second_instance;
      }
    }
  }
  if (!handler) return false;
  handler(*this, std::move(args), std::move(cwd));
  return true;
}

void FakeApp::shutdown() {
  std::vector<FakeWindowHandle> windows;
  std::vector<shell::TraySettings> trays;
  std::vector<shell::Facility> facilities;
  shell::ShortcutHandler shortcut;
  shell::PageLoadHandler page_load;
  shell::WindowEventHandler window_event;
  shell::RunEventHandler run_event;
  shell::SetupHook setup;
  {
    std::lock_guard lock(mutex_);
    windows.swap(built_);
    live_.clear();
    trays.swap(built_trays_);
    facilities.swap(facilities_);
    shortcut.swap(shortcut_handler_);
    page_load.swap(on_page_load_);
    window_event.swap(on_window_event_);
    run_event.swap(on_run_event_);
    setup.swap(setup_);
    built_hook_ = nullptr;
  }
  // The windows' hooks hold application handles: take them out, then let
  // them go with no lock held.
  for (auto& w : windows) {
    shell::NewWindowHook new_window;
    shell::DownloadHook download;
    {
      std::lock_guard lock(w->mutex_);
      new_window.swap(w->settings_.on_new_window);
      download.swap(w->settings_.on_download);
      w->gone_ = true;
    }
  }
}

shell::PageLoadHandler FakeApp::page_load_handler() const {
  std::lock_guard lock(mutex_);
  return on_page_load_;
}

shell::WindowEventHandler FakeApp::window_event_handler() const {
  std::lock_guard lock(mutex_);
  return on_window_event_;
}

void FakeApp::log_call(const std::string& entry) {
  std::lock_guard lock(mutex_);
  window_calls_.push_back(entry);
}

void FakeApp::forget(const FakeWindow* window) {
  std::lock_guard lock(mutex_);
  // Matches by address, not by label, because a label may be reused once its window has closed.
  // built_ keeps its reference, so closed windows can still be inspected.
  std::erase_if(live_, [window](const FakeWindowHandle& w) { return w.get() == window; });
}

// ---- TempDir ----

TempDir::TempDir() {
  // Shared by all objects in the process and atomic, so two folders created at once on different
  // threads get different numbers; the random part separates processes.
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("dorv-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::error_code error;
    // create_directory returns true only when it made the folder itself, so an existing one is not
    // taken over and the loop tries another name.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal through this variable, which is ignored, so a
  // file that cannot be deleted does not throw out of the destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

}  // namespace dorv::testing
