// The browser that WebKitWebDriver starts for the page-script tests in
// WebKitGTK. It builds its web views as the product does: the scripts it is
// given run as WebKitUserScripts in every frame at document start, at the
// global scope. Everything else it does serves the test harness:
//
//   --automation        required; WebKitWebDriver passes it
//   --config=FILE       JSON: {"harness": port, "token": text, "scripts": [text...],
//                       "userAgent": text, "languages": [text...], "proxy": uri,
//                       "dark": bool, "clipboard": bool, "width": n, "height": n}
//
// Pages talk to the harness through the script message handler
// "dorvTestHost" (with reply): each message, a text, is sent to the harness
// over one loopback connection as a line {"id": n, "view": v, "msg": text},
// and the harness's line {"id": n, "reply": text} settles the page's
// promise. Views are numbered from 0 as they are made; a pop-up's view is
// reported as {"event": "popup", "view": v} once shown. One
// connection keeps the messages of every frame in the order the web process
// sent them. The host reports {"event": "download", ...} for downloads the
// web view starts (which it cancels: nothing is written). It never shows the
// web view's own context menu, whose pop-up would grab the pointer; it
// reports {"event": "context-menu"} instead. The harness may send:
//   {"op": "dark", "value": bool}      the one GTK theme preference
//   {"op": "button", "view", "x", "y", "button", "state"}
//                                      a press and release of a mouse button
//                                      on a view, as GTK events
//   {"op": "key", "view", "keyval": name, "state", "release": bool}
//                                      a key press (or release) as a GTK event
// An op with an "ack" is answered {"ack": ack} once done.
// WebKitWebDriver's pointer actions report the release of a right or middle
// button as a left one, with a click event, and its key actions drop a key
// press of a key already down, where a held key repeats; the harness uses
// the last two ops for those cases.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Host {
  json config;
  WebKitWebContext* context = nullptr;
  GSocketConnection* connection = nullptr;
  GDataInputStream* input = nullptr;
  std::map<long, WebKitScriptMessageReply*> pending;
  JSCContext* js = nullptr;  // makes the reply values
  int views = 0;             // numbers the views: 0 is the first
  long next_id = 1;
  int windows = 0;
};

Host host;

void fail(const std::string& text) {
  std::fprintf(stderr, "[Dorv] test browser: %s\n", text.c_str());
  std::exit(1);
}

void send_line(const json& line) {
  const std::string text = line.dump() + "\n";
  GError* error = nullptr;
  if (!g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(host.connection)), text.data(), text.size(),
                                 nullptr, nullptr, &error)) {
    std::string why = error->message;
    g_error_free(error);
    fail("cannot write to the harness: " + why);
  }
}

GdkDevice* device(GtkWidget* widget, bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

// Dispatches a GDK event as if it came from the display.
void dispatch(GdkEvent* event, GtkWidget* widget, bool keyboard) {
  gdk_event_set_device(event, device(widget, keyboard));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

GdkEvent* pointer_event(GdkEventType type, GtkWidget* widget, double x, double y, guint state) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkEvent* event = gdk_event_new(type);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    event->motion.x_root = origin_x + x;
    event->motion.y_root = origin_y + y;
    event->motion.state = state;
  } else {
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.state = state;
  }
  return event;
}

WebKitWebView* view_of(const json& op) {
  const int number = op.value("view", 0);
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l && !found; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child) &&
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), "dorv-view")) == number) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(windows);
  return found;
}

void synthesize_button(const json& op) {
  WebKitWebView* view = view_of(op);
  if (!view) return;
  GtkWidget* widget = GTK_WIDGET(view);
  const double x = op.value("x", 0.0);
  const double y = op.value("y", 0.0);
  const guint button = op.value("button", 1);
  const guint state = op.value("state", 0);
  const guint held = button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
  dispatch(pointer_event(GDK_MOTION_NOTIFY, widget, x, y, state), widget, false);
  GdkEvent* press = pointer_event(GDK_BUTTON_PRESS, widget, x, y, state);
  press->button.button = button;
  dispatch(press, widget, false);
  GdkEvent* release = pointer_event(GDK_BUTTON_RELEASE, widget, x, y, state | held);
  release->button.button = button;
  dispatch(release, widget, false);
}

void synthesize_key(const json& op) {
  WebKitWebView* view = view_of(op);
  if (!view) return;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const std::string name = op.value("keyval", "");
  guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) keyval = gdk_unicode_to_keyval(g_utf8_get_char(name.c_str()));
  GdkEvent* event = gdk_event_new(op.value("release", false) ? GDK_KEY_RELEASE : GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = op.value("state", 0);
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(toplevel)), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = keys[0].keycode;
    event->key.group = keys[0].group;
  }
  g_free(keys);
  dispatch(event, toplevel, true);
}

void on_line(GObject* source, GAsyncResult* result, gpointer);

void read_next_line() {
  g_data_input_stream_read_line_async(host.input, G_PRIORITY_DEFAULT, nullptr, on_line, nullptr);
}

void on_line(GObject* source, GAsyncResult* result, gpointer) {
  gsize length = 0;
  GError* error = nullptr;
  char* raw = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
  if (!raw) {
    // The harness went away: nothing is left to do.
    if (error) g_error_free(error);
    std::exit(0);
  }
  json line = json::parse(raw, nullptr, false);
  g_free(raw);
  if (line.is_object() && line.contains("id")) {
    auto it = host.pending.find(line["id"].get<long>());
    if (it != host.pending.end()) {
      WebKitScriptMessageReply* reply = it->second;
      host.pending.erase(it);
      const std::string text = line.value("reply", "null");
      if (!host.js) host.js = jsc_context_new();
      JSCValue* value = jsc_value_new_string(host.js, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
    }
  } else if (line.is_object() && line.value("op", "") == "dark") {
    // WebKit's prefers-color-scheme follows GTK's one theme preference.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 line.value("value", false) ? TRUE : FALSE, nullptr);
  } else if (line.is_object() && line.value("op", "") == "button") {
    synthesize_button(line);
  } else if (line.is_object() && line.value("op", "") == "key") {
    synthesize_key(line);
  }
  if (line.is_object() && line.contains("op") && line.contains("ack")) send_line({{"ack", line["ack"]}});
  read_next_line();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  char* text = jsc_value_to_string(value);
  const long id = host.next_id++;
  host.pending.emplace(id, webkit_script_message_reply_ref(reply));
  send_line({{"id", id}, {"view", GPOINTER_TO_INT(view)}, {"msg", text ? text : ""}});
  g_free(text);
  return TRUE;
}

// The harness's scripts, and its channel tagged with the number of the view.
WebKitUserContentManager* new_content(int number) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : host.config.value("scripts", json::array())) {
    WebKitUserScript* script =
        webkit_user_script_new(source.get<std::string>().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "dorvTestHost", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::dorvTestHost", G_CALLBACK(on_message),
                   GINT_TO_POINTER(number));
  return content;
}

void on_window_destroyed(GtkWidget*, gpointer) {
  if (--host.windows == 0) gtk_main_quit();
}

void on_view_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer);

void show_in_window(WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), host.config.value("width", 1280), host.config.value("height", 720));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
                     send_line({{"event", "context-menu"}});
                     return TRUE;
                   }),
                   nullptr);
  ++host.windows;
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// A pop-up shares its opener's process, scripts and settings, as in the
// product; its scripts sit in a content manager of its own, so that its
// messages name their view.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
  const int number = host.views++;
  WebKitUserContentManager* content = new_content(number);
  // Automation control comes with the related view.
  auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                                             content, "settings", webkit_web_view_get_settings(view), nullptr));
  g_object_unref(content);
  g_object_set_data(G_OBJECT(popup), "dorv-view", GINT_TO_POINTER(number));
  g_signal_connect(
      popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
        show_in_window(v);
        send_line({{"event", "popup"}, {"view", GPOINTER_TO_INT(g_object_get_data(G_OBJECT(v), "dorv-view"))}});
      }),
      nullptr);
  return GTK_WIDGET(popup);
}

WebKitWebView* new_view() {
  const int number = host.views++;
  WebKitUserContentManager* content = new_content(number);

  WebKitSettings* settings = webkit_settings_new();
  const std::string agent = host.config.value("userAgent", "");
  if (!agent.empty()) webkit_settings_set_user_agent(settings, agent.c_str());
  if (host.config.value("clipboard", false)) webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "user-content-manager", content,
                                   "settings", settings, "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_set_data(G_OBJECT(view), "dorv-view", GINT_TO_POINTER(number));
  show_in_window(view);
  return view;
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  send_line({{"event", "download"},
             {"suggestedFilename", suggested ? suggested : ""},
             {"url", request ? webkit_uri_request_get_uri(request) : ""}});
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "DorvTestBrowser");
  webkit_application_info_set_version(info, WEBKIT_MAJOR_VERSION, WEBKIT_MINOR_VERSION, WEBKIT_MICRO_VERSION);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return new_view(); }), nullptr);
}

void connect_to_harness() {
  GSocketClient* client = g_socket_client_new();
  GError* error = nullptr;
  host.connection =
      g_socket_client_connect_to_host(client, "127.0.0.1", host.config.value("harness", 0), nullptr, &error);
  g_object_unref(client);
  if (!host.connection) fail(std::string("cannot reach the harness: ") + error->message);
  host.input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(host.connection)));
  send_line({{"hello", host.config.value("token", "")}});
  read_next_line();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string config_path;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation")
      automation = true;
    else if (arg.rfind("--config=", 0) == 0)
      config_path = arg.substr(9);
  }
  if (!automation || config_path.empty()) fail("usage: webkit_host --automation --config=FILE");
  std::ifstream file(config_path);
  std::stringstream text;
  text << file.rdbuf();
  host.config = json::parse(text.str(), nullptr, false);
  if (!host.config.is_object()) fail("cannot read the configuration " + config_path);

  // A fresh, memory-only profile for every test browser.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  const std::string proxy = host.config.value("proxy", "");
  if (!proxy.empty()) {
    // Everything, loopback included, goes through the harness's proxy: it
    // answers the test's addresses and refuses the rest, and its TLS
    // certificate is its own.
    const char* no_exceptions[] = {nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), no_exceptions);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  host.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  std::vector<std::string> languages;
  for (const auto& l : host.config.value("languages", json::array())) languages.push_back(l.get<std::string>());
  if (!languages.empty()) {
    std::vector<const char*> list;
    for (const auto& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(host.context, list.data());
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               host.config.value("dark", false) ? TRUE : FALSE, nullptr);
  webkit_web_context_set_automation_allowed(host.context, TRUE);
  g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  g_signal_connect(host.context, "download-started", G_CALLBACK(on_download_started), nullptr);
  connect_to_harness();
  gtk_main();
  return 0;
}
