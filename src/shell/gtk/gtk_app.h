// The backend's application: GTK started once, its run loop, its windows,
// web contexts, trays and desktop facilities. What each part does is in the
// file named beside it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/window.h"
#include "shell/paths.h"
#include "shell/runtime.h"

namespace dorv::shell::gtk {

// ---- the desktop ----

// The session bus, connected once and kept; its error while there is none.
// Main thread only.
Result<GDBusConnection*> session_bus();

// The running executable's path.
Result<std::filesystem::path> running_executable();

// Whether the start-up's phases (startup_phase()) are asked for:
// G_MESSAGES_DEBUG names the "Dorv" log domain.
bool startup_phases_wanted();

// ---- images ----

// A pixbuf over RGBA rows; the pixels are copied. Fails for a size that does
// not match the byte count.
Result<GObjectRef<GdkPixbuf>> pixbuf_from_rgba(std::uint32_t width, std::uint32_t height, std::string_view rgba);
// The images, in their order, as the icon list of `window`, or as every
// window's default one when `window` is null.
Result<void> set_icon_list(GtkWindow* window, const std::vector<embedded::Image>& images);

// ---- downloads ----

class GtkApp;

// Every download that a view of `context` starts goes to that view's
// window's download hook (window_downloads.cpp).
void report_downloads(WebKitWebContext* context, GtkApp& app);

// ---- the application ----

class GlobalShortcuts;
class SingleInstance;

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
  Result<void> save_window_state(WindowStateFlags flags) override;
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
  Result<void> save_window_state_on_main(WindowStateFlags flags);
  // The window-state file (window_state.cpp): the facility's aspects, if it
  // is registered; the saved aspects applied to a window being built (they
  // may decide whether it is shown), which from then on keeps track of its
  // normal size and place; a closing window's state saved; every window's
  // state saved as the loop ends; the temporary files that interrupted
  // saves left, removed at start-up.
  std::optional<WindowStateFlags> window_state_flags() const;
  void remove_stale_window_state_files();
  void attach_window_state(GtkWebviewWindow& window, bool& visible);
  void save_closing_window_state(GtkWebviewWindow& window);
  void save_window_state_at_exit();
  Result<void> save_windows_state(WindowStateFlags flags, const std::vector<GtkWebviewWindow*>& windows);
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
