// The page-side bridge in the UI process: the web process extension is
// loaded into every web context; each page call arrives as a user message on
// the exact web view that shows the calling page, is routed, and is answered
// with the reply message, which settles the page's promise.
#include "shell/gtk/bridge.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/diagnostic.h"
#include "base/utf8.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/webext/protocol.h"
#include "shell/plugins.h"
#include "shell/router.h"

namespace dorv::shell::gtk {

namespace {

namespace protocol = bridge_protocol;
namespace fs = std::filesystem;

// The installed extension's folder, from the executable's (the build says).
constexpr const char* kInstalledWebExtensionDir = DORV_WEBEXT_FROM_BINDIR;
constexpr const char* kSandboxMark = "dorv-webext-in-sandbox";
constexpr const char* kViewBridgeKey = "dorv-bridge";

// Process-wide; main thread only.
bool g_bridge_answered = false;
bool g_first_load_checked = false;

Result<void> launch_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The text is copied out of the GError before g_clear_error frees it; that call also accepts
    // an error that was not set.
    std::string message = "cannot open '" + uri + "': " + (error ? error->message : "no application handles it");
    g_clear_error(&error);
    return fail(Error(message));
  }
  return {};
}

void send_reply(WebKitUserMessage* message, bool ok, const std::string& text) {
  GVariant* parameters = g_variant_new(protocol::kReplyType, ok, utf8::to_lossy_c_text(text).c_str());
  webkit_user_message_send_reply(message, webkit_user_message_new(protocol::kReply, parameters));
}

// One page call's answer: the first one counts; a call that every handler
// let go of unanswered is rejected, so that the page's promise settles.
class PendingReply {
 public:
  PendingReply(WebKitUserMessage* message, std::string command)
      : message_(share_on_main(GObjectRef<WebKitUserMessage>::retain(message))), command_(std::move(command)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (answered_.load()) return;
    run_on_main([message = message_, text = "command " + command_ + " was dropped without an answer"] {
      send_reply(message.get(), false, text);
    });
  }

  void answer(Result<std::string> result) {
    if (answered_.exchange(true)) return;
    const bool ok = result.ok();
    std::string text = ok ? std::move(*result) : result.error().message;
    if (ok && text.empty()) text = "null";
    run_on_main([message = message_, ok, text = std::move(text)] { send_reply(message.get(), ok, text); });
  }

 private:
  std::shared_ptr<WebKitUserMessage> message_;
  std::string command_;
  std::atomic<bool> answered_{false};
};

// What the bridge keeps for one web view, which owns it. Main thread only.
struct ViewBridge {
  // Weak, since the view's signal connections keep this struct alive and must not keep the window
  // alive with it. Users lock it and handle a window that has gone.
  std::weak_ptr<GtkWebviewWindow> window;
  // The last pointer press on the view while its button is held, for one
  // window drag.
  bool pressed = false;
  // The button, the screen position and the event time are kept because gtk_window_begin_move_drag
  // needs them later, when the page's call arrives without a pointer event.
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};
// ---- the shell's own commands that need the window ----

Result<bool> flag_argument(std::string_view identifier, std::string_view args_json) {
  // Missing arguments count as {}. Exceptions are turned off, so broken JSON gives a discarded
  // value that is not an object and ends in the same error: {"value":true} passes, while
  // {"value":1} and [true] are rejected.
  auto args = nlohmann::json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  auto value = args.is_object() ? args.find("value") : args.end();
  if (!args.is_object() || value == args.end() || !value->is_boolean()) {
    return fail(Error(std::string(identifier) + " needs a boolean 'value'", ErrorKind::InvalidInput));
  }
  return value->get<bool>();
}

std::string current_theme() {
  char* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  std::transform(theme.begin(), theme.end(), theme.begin(), [](char c) { return g_ascii_tolower(c); });
  return prefers_dark_theme() || theme.find("dark") != std::string::npos ? "\"dark\"" : "\"light\"";
}

bool window_command(GtkWebviewWindow& window, ViewBridge& bridge, std::string_view command,
                    const InvokeRequest& request, const InvokeResponder& respond) {
  static constexpr std::array<std::string_view, 9> kCommands = {"close",          "is_fullscreen",  "maximize",
                                                                "minimize",       "set_fullscreen", "set_resizable",
                                                                "start_dragging", "theme",          "toggle_maximize"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  GtkWindow* native = window.native_window();
  if (!native) {
    respond(fail(Error(kWindowGone, ErrorKind::NotFound)));
    return true;
  }
  const std::string null = "null";
  if (command == "start_dragging") {
    if (!bridge.pressed) {
      respond(fail(Error("start_dragging needs a pointer button held down on the page", ErrorKind::InvalidInput)));
      return true;
    }
    bridge.pressed = false;
    gtk_window_begin_move_drag(native, static_cast<gint>(bridge.button), bridge.root_x, bridge.root_y, bridge.time);
    respond(null);
  } else if (command == "is_fullscreen") {
    auto fullscreen = window.is_fullscreen();
    respond(fullscreen ? Result<std::string>(*fullscreen ? "true" : "false") : fail(fullscreen.error()));
  } else if (command == "set_fullscreen" || command == "set_resizable") {
    auto flag = flag_argument(request.command, request.args_json);
    if (!flag) {
      respond(fail(flag.error()));
    } else if (command == "set_fullscreen") {
      auto done = window.set_fullscreen(*flag);
      respond(done ? Result<std::string>(null) : fail(done.error()));
    } else {
      gtk_window_set_resizable(native, *flag);
      respond(null);
    }
  } else if (command == "close") {
    // Answered first: the page may be gone once the window closes.
    respond(null);
    gtk_window_close(native);
  } else if (command == "maximize") {
    gtk_window_maximize(native);
    respond(null);
  } else if (command == "minimize") {
    gtk_window_iconify(native);
    respond(null);
  } else if (command == "toggle_maximize") {
    if (gtk_window_is_maximized(native)) {
      gtk_window_unmaximize(native);
    } else {
      gtk_window_maximize(native);
    }
    respond(null);
  } else {
    respond(current_theme());
  }
  return true;
}

void toggle_devtools(WebKitWebView* view) {
  // The inspector needs the developer extras setting, so it is turned on first and stays on after
  // the inspector closes.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // WebKit gives the inspector a view while it is loaded and null before that or after it closes,
  // so this tells whether to close or to show it.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

bool run_plugin_command(GtkApp& app, ViewBridge& bridge, const InvokeRequest& request, const InvokeResponder& respond) {
  auto name = plugins::split_plugin_command(request.command);
  if (!name) return false;
  if (name->facility == "path") {
    auto result = plugins::path_command(name->command, request.args_json, app.path());
    if (!result) return false;
    respond(std::move(*result));
    return true;
  }
  if (name->facility == "notification") {
    auto result = plugins::notification_command(name->command);
    if (!result) return false;
    respond(std::move(*result));
    return true;
  }
  if (name->facility == "shell" && name->command == "open") {
    auto address = plugins::address_to_open(request.args_json);
    if (!address) {
      respond(fail(address.error()));
      return true;
    }
    auto launched = launch_with_system(*address);
    respond(launched ? Result<std::string>(std::string("null")) : fail(launched.error()));
    return true;
  }
  auto window = std::dynamic_pointer_cast<GtkWebviewWindow>(request.webview);
  if (!window) return false;
  if (name->facility == "window") return window_command(*window, bridge, name->command, request, respond);
  if (name->facility == "webview" && name->command == "internal_toggle_devtools") {
    if (WebKitWebView* view = window->native_view()) {
      toggle_devtools(view);
      respond(std::string("null"));
    } else {
      respond(fail(Error(kWindowGone, ErrorKind::NotFound)));
    }
    return true;
  }
  return false;
}

// ---- signals ----

void answer_hello(WebKitUserMessage* message, const ViewBridge& bridge) {
  // Set before the window is looked up: the greeting alone proves that the extension loaded, even
  // when the window has gone and the label sent is empty.
  g_bridge_answered = true;
  auto window = bridge.window.lock();
  GVariant* label = g_variant_new(protocol::kLabelType, window ? window->label().c_str() : "");
  webkit_user_message_send_reply(message, webkit_user_message_new(protocol::kLabel, label));
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* bridge = static_cast<ViewBridge*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, protocol::kHello) == 0) {
    answer_hello(message, *bridge);
    return TRUE;
  }
  if (g_strcmp0(name, protocol::kInvoke) != 0) return FALSE;

  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kInvokeType))) {
    send_reply(message, false, "the page sent a malformed call");
    return TRUE;
  }
  const char* command = nullptr;
  const char* args_json = nullptr;
  const char* frame_origin = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get(parameters, "(&s&s&sb)", &command, &args_json, &frame_origin, &main_frame);

  auto window = bridge->window.lock();
  auto app = window ? std::dynamic_pointer_cast<GtkApp>(window->app()) : nullptr;
  if (!window || !app) {
    send_reply(message, false, kWindowGone);
    return TRUE;
  }
  InvokeRequest request{command, args_json, window, frame_origin, main_frame != FALSE};
  auto reply = std::make_shared<PendingReply>(message, request.command);
  InvokeResponder respond = [reply](Result<std::string> result) { reply->answer(std::move(result)); };
  // Called before route_invoke returns, while the view and its bridge live.
  PluginHandler plugin_commands = [app, bridge](const InvokeRequest& call, InvokeResponder answer) {
    return run_plugin_command(*app, *bridge, call, answer);
  };
  // Nothing may unwind through WebKit's C frames.
  try {
    route_invoke(request, app->context().authority.grant, plugin_commands, app->invoke_handler(), respond);
  } catch (const std::exception& error) {
    respond(fail(Error("command " + request.command + " failed: " + error.what())));
  } catch (...) {
    respond(fail(Error("command " + request.command + " failed")));
  }
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  ViewBridge& bridge = *static_cast<ViewBridge*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    bridge.pressed = true;
    bridge.button = event->button;
    bridge.root_x = static_cast<gint>(event->x_root);
    bridge.root_y = static_cast<gint>(event->y_root);
    bridge.time = event->time;
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  ViewBridge& bridge = *static_cast<ViewBridge*>(data);
  if (event->button == bridge.button) bridge.pressed = false;
  return FALSE;
}

void report_missing_bridge() { diagnostic("The page bridge did not load; page calls to native commands will fail."); }

void on_bridge_probe(GObject* source, GAsyncResult* result, gpointer) {
  auto value =
      GObjectRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
  bool present = false;
  if (value) {
    char* type = jsc_value_to_string(value.get());
    present = g_strcmp0(type, "function") == 0;
    g_free(type);
  }
  if (!present && !g_bridge_answered) report_missing_bridge();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_first_load_checked) return;
  g_first_load_checked = true;
  if (g_bridge_answered) return;
  // The extension greets each page it sets up; without a greeting, the page
  // itself says whether the bridge function is there.
  const std::string probe = "typeof window." + std::string(protocol::kFunctionName);
  webkit_web_view_evaluate_javascript(view, probe.c_str(), static_cast<gssize>(probe.size()), nullptr, nullptr, nullptr,
                                      on_bridge_probe, nullptr);
}

void add_extension_to_sandbox(WebKitWebContext* context, const fs::path& dir) {
  // Both attach_bridge_to_context and the initialize signal call this, and the mark turns the
  // repeat into a no-op. WebKit requires sandbox paths to be added before a web process is
  // spawned.
  if (!webkit_web_context_get_sandbox_enabled(context) || g_object_get_data(G_OBJECT(context), kSandboxMark)) return;
  // TRUE mounts the folder read-only.
  webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  g_object_set_data(G_OBJECT(context), kSandboxMark, GINT_TO_POINTER(1));
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer) {
  const auto& dir = web_extension_dir();
  if (!dir) return;
  add_extension_to_sandbox(context, *dir);
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
}

}  // namespace

std::optional<fs::path> web_extension_dir_for(const fs::path& executable) {
  const fs::path dir = executable.parent_path();
  for (const fs::path& candidate : {dir / "webext", dir / kInstalledWebExtensionDir}) {
    // The error_code overload does not throw: a path that is missing or cannot be examined simply
    // counts as no folder, and the next candidate is tried.
    std::error_code error;
    if (fs::is_directory(candidate, error)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

const std::optional<fs::path>& web_extension_dir() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    auto executable = running_executable();
    return executable ? web_extension_dir_for(*executable) : std::nullopt;
  }();
  return dir;
}

void attach_bridge_to_context(WebKitWebContext* context) {
  if (const auto& dir = web_extension_dir()) add_extension_to_sandbox(context, *dir);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions), nullptr);
}

void attach_bridge_to_view(WebKitWebView* view, const std::shared_ptr<GtkWebviewWindow>& window) {
  auto* bridge = new ViewBridge;
  bridge->window = window;
  g_object_set_data_full(G_OBJECT(view), kViewBridgeKey, bridge,
                         [](gpointer p) { delete static_cast<ViewBridge*>(p); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), bridge);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), bridge);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), bridge);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

// The context keeps the scripts of every facility registered at start-up.
// The bridge serves the core API's window commands, notifications and
// "plugin:shell|open" (run_plugin_command); every command of the other
// modules (global shortcuts, HTTP fetch, opener, window state) would be
// refused, so their scripts would only cost parse time in every frame.
bool serves_api_script(const ApiScript& script) {
  static constexpr std::array<std::string_view, 3> kServed = {"core", "notification", "shell"};
  return std::find(kServed.begin(), kServed.end(), script.name) != kServed.end();
}

}  // namespace dorv::shell::gtk
