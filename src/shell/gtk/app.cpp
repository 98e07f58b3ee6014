// The GTK application: start, run loop, end, and the application handle's
// operations that are not about one window; with the desktop helpers they
// share (images, the session bus, the running executable).
#include <glib-unix.h>

#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "base/diagnostic.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/shortcut.h"
#include "shell/gtk/single_instance.h"

namespace dorv::shell::gtk {

namespace {

// Until set_main_thread runs, this holds the id of no thread, so on_main_thread is false
// everywhere.
std::thread::id g_main_thread;

}  // namespace

bool startup_phases_wanted() {
  static const bool wanted = !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "Dorv");
  return wanted;
}

void startup_phase(StartupPhase phase) {
  static constexpr std::array<const char*, 7> kNames{"main",           "context-ready", "view-created", "load-started",
                                                     "load-committed", "first-paint",   "load-finished"};
  static std::array<std::atomic<bool>, kNames.size()> reached{};
  const auto index = static_cast<std::size_t>(phase);
  if (!startup_phases_wanted() || reached[index].exchange(true)) return;
  g_log("Dorv", G_LOG_LEVEL_DEBUG, "startup-phase %s %" G_GINT64_FORMAT, kNames[index], g_get_monotonic_time());
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }
void set_main_thread() { g_main_thread = std::this_thread::get_id(); }

Result<GObjectRef<GdkPixbuf>> pixbuf_from_rgba(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || width > 65535 || height > 65535 ||
      rgba.size() != static_cast<std::size_t>(width) * height * 4) {
    return fail(
        Error("the image's pixels do not match its size " + std::to_string(width) + "x" + std::to_string(height),
              ErrorKind::InvalidData));
  }
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  auto pixbuf = GObjectRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width), static_cast<int>(height),
                                static_cast<int>(width) * 4));
  g_bytes_unref(bytes);
  if (!pixbuf) return fail(Error("cannot make an image of the pixels", ErrorKind::InvalidData));
  return pixbuf;
}

Result<void> set_icon_list(GtkWindow* window, const std::vector<embedded::Image>& images) {
  std::vector<GObjectRef<GdkPixbuf>> pixbufs;
  for (const auto& image : images) {
    auto pixbuf = pixbuf_from_rgba(image.width, image.height, image.rgba);
    if (!pixbuf) return fail(pixbuf.error());
    pixbufs.push_back(std::move(*pixbuf));
  }
  // GTK takes references of its own from the list.
  GList* list = nullptr;
  for (auto it = pixbufs.rbegin(); it != pixbufs.rend(); ++it) list = g_list_prepend(list, it->get());
  if (window) {
    gtk_window_set_icon_list(window, list);
  } else {
    gtk_window_set_default_icon_list(list);
  }
  g_list_free(list);
  return {};
}

Result<GDBusConnection*> session_bus() {
  static GDBusConnection* bus = nullptr;
  if (bus) return bus;
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = error ? error->message : "cannot connect to the session bus";
    if (error) g_error_free(error);
    return fail(Error(message));
  }
  return bus;
}

GtkApp::GtkApp(AppBuilder builder, AppContext context)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      paths_(context_.config.identifier),
      runtime_(std::make_unique<ThreadPoolRuntime>()),
      loop_(g_main_loop_new(nullptr, FALSE)) {
  remove_stale_window_state_files();
}

GtkApp::~GtkApp() {
  for (const guint source : signal_sources_) g_source_remove(source);
  g_main_loop_unref(loop_);
}

WindowHandle GtkApp::get_webview_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

// Returns a snapshot, so callers can go through the windows without holding the lock, even while
// the list changes.
std::vector<WindowHandle> GtkApp::webview_windows() {
  std::lock_guard lock(windows_mutex_);
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<GtkWebviewWindow> GtkApp::window_for_view(WebKitWebView* view) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& window : windows_) {
    if (window->view_ == view) return window;
  }
  return nullptr;
}

Result<WindowHandle> GtkApp::build_webview_window(WebviewWindowSettings settings) {
  auto shared = std::make_shared<WebviewWindowSettings>(std::move(settings));
  return call_on_main<Result<WindowHandle>>([this, shared] { return build_window_on_main(std::move(*shared)); },
                                            main_loop_gone());
}

std::optional<Monitor> GtkApp::primary_monitor() {
  return call_on_main<std::optional<Monitor>>(
      []() -> std::optional<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return std::nullopt;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        // A display may have no primary monitor, so callers must handle an empty result.
        if (!monitor) return std::nullopt;
        return Monitor{static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
      },
      std::nullopt);
}

std::optional<embedded::Image> GtkApp::default_window_icon() { return context_.default_window_icon; }

std::vector<embedded::Image> GtkApp::window_icon_sizes(const embedded::Image& icon) const {
  const auto& sizes = context_.default_window_icon_sizes;
  for (const auto& size : sizes) {
    if (size.width == icon.width && size.height == icon.height && size.rgba == icon.rgba) return sizes;
  }
  return {icon};
}

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error("cannot find the running executable: " + error.message(), ErrorKind::NotFound));
  return exe;
}

Result<embedded::Image> GtkApp::executable_icon() {
  // The icon is compiled into the executable; it is there when the running
  // executable is.
  auto exe = running_executable();
  if (!exe) return fail(exe.error());
  if (!context_.default_window_icon) {
    return fail(Error("the executable " + exe->string() + " carries no icon", ErrorKind::NotFound));
  }
  return *context_.default_window_icon;
}

bool GtkApp::remove_tray_by_id(std::string_view id) {
  // The lambda captures a copy of the id, not a view of the caller's text.
  std::string key(id);
  return call_on_main<bool>([this, key] { return remove_tray_on_main(key); }, false);
}

Result<void> GtkApp::build_tray(TraySettings settings) {
  auto shared = std::make_shared<TraySettings>(std::move(settings));
  return call_on_main<Result<void>>([this, shared] { return build_tray_on_main(std::move(*shared)); },
                                    main_loop_gone());
}

Result<void> GtkApp::save_window_state(WindowStateFlags flags) {
  return call_on_main<Result<void>>([this, flags] { return save_window_state_on_main(flags); }, main_loop_gone());
}

void GtkApp::exit(int status) {
  bool expected = false;
  if (exit_requested_.compare_exchange_strong(expected, true)) exit_status_ = status;
  // A launch from now on is not handed to this copy, which is ending.
  if (single_instance_) single_instance_->stop_accepting();
  g_main_loop_quit(loop_);
}

void GtkApp::exit_on_signals() {
  // GLib takes each signal from here on and reports it on the main loop, once
  // it runs: one that came before ends the loop before set-up. One that comes
  // while the exit saves finds no loop to report to and changes nothing.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<GtkApp*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

// Removes the window from the list, reports its destruction and ends the application once no
// window is left. The local handle keeps the object alive during the hook, and the lock is
// released first because the hook may call methods that take it, such as get_webview_window.
void GtkApp::window_destroyed(GtkWebviewWindow& window) {
  std::shared_ptr<GtkWebviewWindow> handle;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
      if (it->get() == &window) {
        handle = *it;
        windows_.erase(it);
        break;
      }
    }
  }
  // A window no longer in the list has been reported already, so a repeated call does nothing.
  if (!handle) return;
  if (builder_.on_window_event) {
    WindowEvent event{WindowEvent::Kind::Destroyed};
    builder_.on_window_event(handle, event);
  }
  bool none_left;
  {
    std::lock_guard lock(windows_mutex_);
    // Checked again after the hook, so a window that the hook has added to the list keeps the
    // application running.
    none_left = windows_.empty();
  }
  if (none_left) exit(0);
}

void GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);

  // Set-up runs once the loop is running, before the loop reports ready.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        if (app->builder_.setup) {
          auto result = app->builder_.setup(*app);
          if (!result) {
            fatal("Failed to setup app: " + result.error().message, kStartupFailureStatus);
          }
        }
        if (app->on_run_event_) app->on_run_event_(*app, RunEvent::Ready);
        // Second launches that came during start-up are handled now that the
        // application's windows exist.
        app->serve_second_launches();
        // An exit asked for before the loop ran is honoured now.
        if (app->exit_requested_) g_main_loop_quit(app->loop_);
        return G_SOURCE_REMOVE;
      },
      this);

  if (!exit_requested_) g_main_loop_run(loop_);

  if (single_instance_) single_instance_->stop_accepting();
  save_window_state_at_exit();

  if (on_run_event_) {
    on_run_event_(*this, RunEvent::ExitRequested);
    on_run_event_(*this, RunEvent::Exit);
  }
  // A launch waiting for the identifier takes it now, and finds what this
  // copy saved.
  if (single_instance_) single_instance_->release();
  // GTK, WebKit and the runtime's workers are not torn down: the process
  // ends here, with nothing of theirs left to run.
  end_process(exit_status_);
}

namespace {

// Whether WebKit draws without compositing: WEBKIT_DISABLE_COMPOSITING_MODE
// is set to anything but "0".
bool compositing_disabled() {
  const char* value = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  return value && std::string_view(value) != "0";
}

// GTK's start. Without compositing WebKit draws every page with the CPU, and
// GDK's OpenGL set-up, which loads the GL drivers to pick a visual, only
// costs time: GDK skips it when GDK_GL says so, which GDK reads once, here.
// The variable is taken off again at once, so that the web processes and
// the programs the application starts get the environment as it was; one
// the user set is left alone.
bool init_gtk() {
  const bool without_gl = compositing_disabled() && !g_getenv("GDK_GL");
  if (without_gl) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (without_gl) g_unsetenv("GDK_GL");
  return opened;
}

}  // namespace

Result<AppHandle> build_app(AppBuilder builder, AppContext context) {
  // Docks and task lists tie a window to the desktop entry, which is named
  // after the identifier, by its class (WM_CLASS): both of its names are the
  // identifier. The instance name is the program's name; GLib takes the
  // names once.
  const std::string identifier = context.config.identifier;
  static bool named = false;
  if (!named) {
    named = true;
    g_set_prgname(identifier.c_str());
    if (context.config.product_name) g_set_application_name(context.config.product_name->c_str());
  }
  // A later launch hands itself to the running copy and ends here, before
  // it opens the display or makes a window.
  std::unique_ptr<SingleInstance> single_instance;
  for (const auto& facility : builder.facilities) {
    if (facility.name == facilities::kSingleInstance) {
      single_instance = enforce_single_instance(identifier);
      break;
    }
  }
  if (!init_gtk()) return fail(Error("cannot open the display"));
  set_main_thread();
  // GTK's start sets the class from the program's name, capitalised.
  gdk_set_program_class(identifier.c_str());

  auto app = std::make_shared<GtkApp>(std::move(builder), std::move(context));
  app->adopt_single_instance(std::move(single_instance));
  app->exit_on_signals();

  if (const auto& icon = app->context().default_window_icon) {
    (void)set_icon_list(nullptr, app->window_icon_sizes(*icon));
  }

  // The tray the compiled configuration declares: no menu, no handlers.
  if (const auto& declared = app->context().config.app.tray_icon) {
    TraySettings tray;
    tray.id = declared->id.value_or("main");
    if (const auto& image = app->context().tray_icon) {
      tray.icon = OwnedImage{image->width, image->height, std::string(image->rgba)};
    }
    tray.title = declared->title;
    tray.tooltip = declared->tooltip;
    tray.menu_on_left_click = declared->menu_on_left_click;
    auto built = app->build_tray(std::move(tray));
    if (!built) return fail(Error("cannot create the tray icon: " + built.error().message, built.error().kind));
  }
  return AppHandle(app);
}

void run_app(const AppHandle& app, RunEventHandler on_run_event) {
  auto* gtk_app = dynamic_cast<GtkApp*>(app.get());
  if (!gtk_app) {
    fatal("run_app needs an application built by build_app", 1);
  }
  gtk_app->run(std::move(on_run_event));
}

}  // namespace dorv::shell::gtk
