// Web-view windows: a GtkWindow holding one WebKitWebView, built from the
// shell's window settings, with the page's events passed to the
// application's handlers and hooks.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "base/diagnostic.h"
#include "shell/app_origin.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/internal.h"
#include "shell/gtk/scheme.h"

namespace dorv::shell::gtk {

// ---- window operations ----

AppHandle GtkWebviewWindow::app() const { return app_.lock(); }

// Only the window itself is shown here; the view inside it was already made visible by
// `build_window_on_main`. For a window built hidden, this first show is also what realizes it,
// which decides the path `close` takes.
Result<void> GtkWebviewWindow::show() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Result<void> GtkWebviewWindow::hide() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  });
}

// This is a request to the window manager, so `is_minimized` can still answer false right after it
// returns.
Result<void> GtkWebviewWindow::minimize() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_window_iconify(window);
    return {};
  });
}

Result<bool> GtkWebviewWindow::is_minimized() {
  return on_window<bool>([](GtkWindow* window, WebKitWebView*) -> Result<bool> {
    // The GDK window exists only once the widget is realized. A window that was never shown
    // therefore has a null one here and counts as not minimized, instead of being passed on to
    // `gdk_window_get_state`.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<void> GtkWebviewWindow::unminimize() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_window_deiconify(window);
    return {};
  });
}

// `gtk_window_present` does more than move the focus: it also shows a hidden window and restores a
// minimized one.
Result<void> GtkWebviewWindow::set_focus() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_window_present(window);
    return {};
  });
}

Result<bool> GtkWebviewWindow::is_visible() {
  // This reads the widget's own visible flag, so a minimized or fully covered window still answers
  // true.
  return on_window<bool>([](GtkWindow* window, WebKitWebView*) -> Result<bool> {
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
  });
}

Result<void> GtkWebviewWindow::set_title(const std::string& title) {
  // The title is captured by value, so the callable holds its own text and does not depend on the
  // caller's string.
  return on_window<void>([title](GtkWindow* window, WebKitWebView*) -> Result<void> {
    gtk_window_set_title(window, title.c_str());
    return {};
  });
}

// The desktop's task bars and switchers pick the size they show from the
// window's icon list.
Result<void> GtkWebviewWindow::set_icon(const embedded::Image& icon) {
  auto app = app_.lock();
  auto images = app ? app->window_icon_sizes(icon) : std::vector<embedded::Image>{icon};
  return on_window<void>([images = std::move(images)](GtkWindow* window, WebKitWebView*) -> Result<void> {
    auto list = pixbuf_list(images);
    if (!list) return fail(list.error());
    gtk_window_set_icon_list(window, *list);
    g_list_free_full(*list, g_object_unref);
    return {};
  });
}

// GTK has one icon list per window, for the task bars as well.
Result<void> GtkWebviewWindow::set_taskbar_icon(const embedded::Image& icon) { return set_icon(icon); }

// Success means that the request was made, not that the window is gone. For a realized window
// `gtk_window_close` delivers the delete event later from the main loop; in both cases `on_delete`
// may keep the window open.
Result<void> GtkWebviewWindow::close() {
  return on_window<void>([](GtkWindow* window, WebKitWebView*) -> Result<void> {
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
      gtk_window_close(window);
      return {};
    }
    // GTK ignores a close request for a window that was never shown: the
    // request goes through the same handlers, then the window is destroyed.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // `kept` receives the return value of the "delete-event" handlers. If `on_delete` returns TRUE
    // it becomes TRUE and the window stays; otherwise nothing in GTK follows up on a hand-emitted
    // signal, so the destroy has to be called explicitly.
    gboolean kept = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &kept);
    gdk_event_free(event);
    if (!kept) gtk_widget_destroy(GTK_WIDGET(window));
    return {};
  });
}

// The answer comes from the stored flag and not from GDK. `build_window_on_main` gives it its
// first value, `set_fullscreen` changes it at once, and `on_window_state` overwrites it with what
// the window manager reports.
Result<bool> GtkWebviewWindow::is_fullscreen() {
  auto self = shared_from_this();
  return on_window<bool>([self](GtkWindow*, WebKitWebView*) -> Result<bool> { return self->fullscreen_; });
}

Result<void> GtkWebviewWindow::set_fullscreen(bool fullscreen) {
  // The callable writes to a member, so it holds a strong reference that keeps the handle alive
  // until it has run.
  auto self = shared_from_this();
  return on_window<void>([self, fullscreen](GtkWindow* window, WebKitWebView*) -> Result<void> {
    // The window manager confirms later; until then the request stands.
    self->fullscreen_ = fullscreen;
    if (fullscreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
    return {};
  });
}

Result<Url> GtkWebviewWindow::url() {
  return on_window<Url>([](GtkWindow*, WebKitWebView* view) -> Result<Url> {
    const char* uri = webkit_web_view_get_uri(view);
    // WebKit reports a null address until something has been loaded. That case gets its own
    // NotFound error, so callers can tell it from an address that fails to parse.
    if (!uri) return fail(Error("the web view has no address yet", ErrorKind::NotFound));
    return Url::parse(uri);
  });
}

Result<void> GtkWebviewWindow::eval(const std::string& script) {
  return on_window<void>([script](GtkWindow*, WebKitWebView* view) -> Result<void> {
    // The length is passed explicitly, so a script containing a zero character is not cut short.
    // No completion callback is given: success means the script was handed over, and neither its
    // result nor an exception it throws is reported back. The test helper `evaluate` is the
    // variant that waits for a result.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

// ---- what a window was built with ----

namespace {

struct BrowserSwitches {
  bool ignore_certificate_errors = false;
  bool shared_array_buffer = false;
  bool webgpu = false;
};

// The text is split at whitespace, with no support for quotes, and the words are compared exactly
// and with case. For example, "--ignore-certificate-errors
// --enable-features=Foo,SharedArrayBuffer" sets `ignore_certificate_errors` and
// `shared_array_buffer` and leaves `webgpu` false. Unknown words and features are skipped
// silently, and a missing text gives all switches off.
BrowserSwitches read_browser_args(const std::optional<std::string>& text) {
  BrowserSwitches switches;
  if (!text) return switches;
  std::istringstream words(*text);
  std::string word;
  while (words >> word) {
    if (word == "--ignore-certificate-errors") {
      switches.ignore_certificate_errors = true;
    } else if (word == "--enable-unsafe-webgpu") {
      switches.webgpu = true;
    } else if (word.rfind("--enable-features=", 0) == 0) {
      // What follows the equals sign is a comma-separated list, so it needs a second split inside
      // the word. An empty list gives no features and changes nothing.
      std::istringstream features(word.substr(std::string_view("--enable-features=").size()));
      std::string feature;
      while (std::getline(features, feature, ',')) {
        if (feature == "SharedArrayBuffer") switches.shared_array_buffer = true;
      }
    }
  }
  return switches;
}

// Looks the feature up by its identifier in the list WebKit offers at run time. An identifier that
// is not in the list changes nothing and raises no error, and with headers older than 2.42 the
// whole function does nothing.
void enable_feature(WebKitSettings* settings, std::string_view identifier) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  // The features belong to the list, so it may be released only after the loop has finished with
  // them.
  webkit_feature_list_unref(features);
#else
  (void)settings;
  (void)identifier;
#endif
}

std::string proxy_uri(const Url& url) {
  // A colon inside the host can only come from an IPv6 address, which needs brackets so that its
  // colons are not read as the start of the port.
  const bool ipv6 = url.host().find(':') != std::string::npos;
  const std::uint16_t port = url.port().value_or(url.scheme() == "socks5" ? 1080 : 80);
  return url.scheme() + "://" + (ipv6 ? "[" + url.host() + "]" : url.host()) + ":" + std::to_string(port);
}

// An application path that parses as a complete address by itself is used as that address.
// Anything else, such as "index.html", is turned into an address of the application's own origin
// by `app_url`.
std::string start_address(const WebviewUrl& url) {
  if (const auto* external = std::get_if<ExternalUrl>(&url)) return external->url.to_string();
  const auto& path = std::get<AppPath>(url).path;
  if (auto absolute = Url::parse(path)) return absolute->to_string();
  return app_url(path);
}

// The opener as the new-window hook hands it on: a shared reference to its
// view, which the pop-up's settings keep while they live.
std::shared_ptr<void> make_opener(WebKitWebView* view) {
  return share_on_main(GObjectRef<WebKitWebView>::retain(view));
}

WebKitWebView* opener_view(const std::optional<WindowFeatures>& features) {
  if (!features || !features->opener) return nullptr;
  return static_cast<WebKitWebView*>(features->opener.get());
}

// Tells whether the server asked for the response to be saved. A header of `Attachment;
// filename="a.pdf"` yields the disposition "Attachment", which matches because case is ignored.
// Responses without HTTP headers, or without that header, count as ordinary content.
bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  const bool found = soup_message_headers_get_content_disposition(headers, &disposition, &params);
  const bool attachment = found && disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  // Both out-parameters belong to the caller and are released on every path that reaches here.
  // They start as null, so this also holds when the header was not found.
  g_free(disposition);
  if (params) g_hash_table_destroy(params);
  return attachment;
}

}  // namespace

// ---- signals ----

using WindowRef = std::shared_ptr<GtkWebviewWindow>;

// Signal handlers get a reference of their own to the window's handle, freed
// with the connection.
template <class Callback>
void connect_signal(gpointer instance, const char* signal, Callback callback, const WindowRef& window,
             GConnectFlags flags = static_cast<GConnectFlags>(0)) {
  // While a connection exists its `WindowRef` keeps the handle alive, even if the application has
  // dropped its own references. The callback receives the `WindowRef*` as its user data, so each
  // handler connected this way must cast it back to exactly that type.
  g_signal_connect_data(
      instance, signal, G_CALLBACK(callback), new WindowRef(window),
      [](gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }, flags);
}

// The record shared by all signal handlers of one download. It is owned by the download object,
// and its `WindowRef` keeps the window's handle valid for the hook even if the window closes
// first. `cancelled` means no closing event is sent, `failed` means the closing event reports no
// success, and `finished` prevents a second one.
struct DownloadState {
  WindowRef window;
  DownloadHook hook;
  std::optional<Url> url;
  std::filesystem::path destination;
  bool failed = false;
  bool cancelled = false;
  bool finished = false;
};

struct WindowSignals {
  // The return value decides the window's fate: TRUE stops the close, FALSE lets GTK's default
  // handling destroy the window. `close` reads the same value when it emits the signal by hand.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    auto app = self->app_.lock();
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (app && app->builder_.on_window_event) app->builder_.on_window_event(self, event);
    if (event.prevent_close) return TRUE;
    // The window closes: its state is saved while it is still on screen.
    if (app) app->save_closing_window_state(*self);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    // This is a copy and not a reference like in the other handlers: it keeps the handle alive
    // through `window_destroyed`, whatever references the application gives up there.
    WindowRef self = *static_cast<WindowRef*>(data);
    // GTK can emit "destroy" more than once for the same widget; the cleared pointer makes later
    // runs do nothing, so `window_destroyed` is called once per window.
    if (!self->window_) return;
    // From here on the handle's operations answer that the window is gone.
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (auto app = self->app_.lock()) app->window_destroyed(*self);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    auto app = self->app_.lock();
    WindowEvent event{WindowEvent::Kind::Focused};
    if (app && app->builder_.on_window_event) app->builder_.on_window_event(self, event);
    // Returning FALSE lets GTK's own focus handling run; TRUE would stop it and leave the window's
    // focus state out of date.
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    // The mask tells which state bits changed. Without this test, an event about something else,
    // such as minimizing, could overwrite a fullscreen request that the window manager has not
    // confirmed yet.
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
      self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
  }

  // Runs after GTK's own realize, which sets the application's variant.
  static void on_realize(GtkWidget*, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    self->apply_theme_variant();
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    // The redirected and committed stages in between are not reported. WebKit also sends the
    // finished stage after a load that failed, so `Finished` means that loading ended, not that it
    // succeeded.
    if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
    auto app = self->app_.lock();
    if (!app || !app->builder_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto url = Url::parse(uri ? uri : "");
    if (!url) return;
    PageLoadPayload payload{load_event == WEBKIT_LOAD_STARTED ? PageLoadPayload::Event::Started
                                                              : PageLoadPayload::Event::Finished,
                            std::move(*url)};
    app->builder_.on_page_load(self, payload);
  }

  // Returning FALSE leaves the decision to WebKit's default handling; TRUE says that it has been
  // made here. Each path that returns TRUE must therefore have called ignore or download on the
  // decision first. Requests for a new window fall through to FALSE and reach `on_create` instead.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      if (!self->on_navigation_) return FALSE;
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      auto url = Url::parse(uri ? uri : "");
      if (url && !self->on_navigation_(*url)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the view cannot show becomes a download, as in a browser.
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      if (is_attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    auto app = self->app_.lock();
    if (!app || !self->on_new_window_) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = Url::parse(uri ? uri : "");
    if (!url) return nullptr;

    // The page's requested size and position reach the new view only after
    // this signal; they are applied when it is ready to show.
    WindowFeatures features;
    features.opener = make_opener(view);

    WebKitWebView* outer = app->creating_for_;
    app->creating_for_ = view;
    auto hook = self->on_new_window_;
    NewWindowResponse response = hook(*url, features);
    app->creating_for_ = outer;

    if (!response.window) return nullptr;
    auto popup = std::dynamic_pointer_cast<GtkWebviewWindow>(response.window);
    if (!popup || !popup->view_ || popup->opener_ != view) {
      diagnostic("The window for " + url->to_string() + " was not built for its opener; the request is denied");
      return nullptr;
    }
    return GTK_WIDGET(popup->view_);
  }

  // The page's wishes fill in only what the application left open. A request for 400 by 300
  // resizes the window unless `features` already holds a size, and position is treated separately
  // in the same way.
  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    if (!self->window_) return;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    const auto& features = self->settings_.features;
    // A width or height of zero means the page did not ask for a size; both must be positive for
    // the resize to happen.
    if (geometry.width > 0 && geometry.height > 0 && !(features && features->size)) {
      gtk_window_resize(self->window_, geometry.width, geometry.height);
    }
    // Zero for both coordinates counts as no request and leaves the placement to the window
    // manager. One nonzero value is enough to move: x 0 and y 50 place the window at (0, 50).
    if ((geometry.x != 0 || geometry.y != 0) && !(features && features->position)) {
      gtk_window_move(self->window_, geometry.x, geometry.y);
    }
  }

  static void on_web_close(WebKitWebView*, gpointer data) {
    const WindowRef& self = *static_cast<WindowRef*>(data);
    // The page closed its own window (window.close()): no close request.
    if (!self->window_) return;
    // The state has to be saved before the destroy, because `on_destroy` clears the handle's
    // window pointer. `on_delete`, which otherwise saves it, is not run on this path.
    if (auto app = self->app_.lock()) app->save_closing_window_state(*self);
    gtk_widget_destroy(GTK_WIDGET(self->window_));
  }

  // ---- downloads, per web context ----

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = view ? app->window_for_view(view) : nullptr;
    // A download that belongs to no known window, or to a window without a download hook, gets
    // none of the handlers below and is left to WebKit's defaults.
    if (!window || !window->on_download_) return;

    auto* state = new DownloadState{window, window->on_download_, std::nullopt, {}};
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (auto url = Url::parse(uri ? uri : "")) state->url = std::move(*url);
    // Attaching the record to the download ties their lifetimes together: it is deleted with the
    // download object, so the three handlers can use the bare pointer and must not free it.
    g_object_set_data_full(G_OBJECT(download), "dorv-download", state,
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), state);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    if (!state->url) {
      diagnostic("A download from an address that does not parse is cancelled");
      state->cancelled = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    DownloadEvent event{DownloadEvent::Kind::Requested, *state->url,
                        suggested_filename ? std::filesystem::path(suggested_filename) : std::filesystem::path()};
    // WebKit writes a transfer to the destination with this added and
    // renames it at the end: the name must leave room for it.
    event.writing_suffix_bytes = sizeof(".wkdownload") - 1;
    const bool allowed = state->hook(state->window, event);
    if (!allowed || event.destination.empty()) {
      state->cancelled = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    // A file already there is never replaced. WebKit's own overwrite guard
    // does not cover every kind of download (blob: ones replace the file),
    // so the backend checks first and fails the download itself.
    state->destination = event.destination;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(event.destination, error))) {
      state->failed = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, event.destination.c_str());
    return TRUE;
  }

  static void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
  }

  static void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    // A refused download and one with an unparsable address end silently, because the hook either
    // said no itself or was never asked. The `finished` flag limits the rest to a single event.
    if (state->cancelled || state->finished || !state->url) return;
    state->finished = true;
    DownloadEvent event{DownloadEvent::Kind::Finished, *state->url, state->destination, !state->failed};
    // WebKit's own destination wins when there is one. A download stopped because the file exists
    // never had one set, so the event then carries the path stored by `on_decide_destination`.
    if (const char* destination = webkit_download_get_destination(download)) event.destination = destination;
    state->hook(state->window, event);
  }
};

// ---- web contexts ----

GObjectRef<WebKitWebContext> GtkApp::new_web_context(GObjectRef<WebKitWebsiteDataManager> manager) {
  auto context = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_app_scheme(context.get(), this);
  attach_bridge_to_context(context.get());
  g_signal_connect(context.get(), "download-started", G_CALLBACK(WindowSignals::on_download_started), this);
  return context;
}

WebKitWebContext* GtkApp::web_context(const std::optional<std::filesystem::path>& data_directory, bool incognito) {
  if (incognito) {
    if (!ephemeral_context_) {
      ephemeral_context_ = new_web_context(GObjectRef<WebKitWebsiteDataManager>::adopt(
          webkit_website_data_manager_new_ephemeral()));
    }
    return ephemeral_context_.get();
  }
  const std::string key = data_directory ? data_directory->string() : std::string();
  if (auto it = contexts_.find(key); it != contexts_.end()) return it->second.get();
  GObjectRef<WebKitWebsiteDataManager> manager;
  if (data_directory) {
    const auto data = *data_directory / "data";
    const auto cache = *data_directory / "cache";
    manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
  }
  auto context = new_web_context(std::move(manager));
  if (data_directory) {
    // Cookies stay in memory unless given a file.
    const auto cookies = *data_directory / "data" / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return contexts_.emplace(key, std::move(context)).first->second.get();
}

// ---- building ----

Result<WindowHandle> GtkApp::build_window_on_main(WebviewWindowSettings settings) {
  if (get_webview_window(settings.label)) {
    return fail(Error("a window with the label '" + settings.label + "' already exists", ErrorKind::AlreadyExists));
  }
  if (settings.proxy_url) {
    if (auto checked = check_proxy_url(*settings.proxy_url); !checked) return fail(checked.error());
  }
  if (settings.data_directory) {
    // The error code is tested and not the return value, because `create_directories` also returns
    // false when the folder already exists.
    std::error_code error;
    std::filesystem::create_directories(*settings.data_directory, error);
    if (error) {
      return fail(Error("cannot create the web view's data folder " + settings.data_directory->string() + ": " +
                            error.message(),
                        error == std::errc::permission_denied ? ErrorKind::PermissionDenied : ErrorKind::Other));
    }
  }
  const std::string address = start_address(settings.url);
  const BrowserSwitches switches = read_browser_args(settings.browser_args);

  // A pop-up is related to its opener while the opener lives.
  WebKitWebView* opener = opener_view(settings.features);
  // The pointer is only trusted as an opener while a registered window still has that view. Once
  // the opener's window is gone, the new window is built like any other, with its own context and
  // address.
  if (opener && !window_for_view(opener)) opener = nullptr;

  // JavaScriptCore reads its options when a web process starts.
  if (switches.shared_array_buffer && !web_view_made_) g_setenv("JSC_useSharedArrayBuffer", "1", TRUE);

  // A pop-up lives in its opener's context, so its own `data_directory` and `incognito` settings
  // do not choose one.
  WebKitWebContext* context = opener ? webkit_web_view_get_context(opener)
                                     : web_context(settings.data_directory, settings.incognito);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  // The certificate policy and the proxy below belong to the context's data manager, not to one
  // view. Setting them for this window also changes them for the other windows that share its
  // context.
  if (switches.ignore_certificate_errors) {
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  if (settings.proxy_url) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(proxy_uri(*settings.proxy_url).c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    // WebKit keeps its own copy of the proxy settings, so this one can be freed straight after the
    // call.
    webkit_network_proxy_settings_free(proxy);
  }

  WebKitWebView* view;
  // The scripts, user agent and feature switches in `settings` are applied only in the else
  // branch; for a pop-up they have no effect of their own.
  if (opener) {
    // A related view shares its opener's web process, user content (the same
    // scripts, as every window is built from one entry) and settings.
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  } else {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The shell's page-side API comes before the window's own scripts.
    if (context_.config.app.with_global_bridge) add_api_scripts(content, context_.api_scripts);
    for (const auto& script : settings.init_scripts) {
      // Every script runs in every frame, whatever frame it asked for.
      WebKitUserScript* user_script =
          webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    WebKitSettings* web_settings = webkit_settings_new();
    if (settings.user_agent) webkit_settings_set_user_agent(web_settings, settings.user_agent->c_str());
    if (switches.webgpu) enable_feature(web_settings, "WebGPU");
    if (switches.shared_array_buffer) enable_feature(web_settings, "SharedArrayBuffer");
    // The context and the user content manager can be set only while the view is being
    // constructed, so they are passed as properties here and not by later calls.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", web_settings, nullptr));
    // The view now holds its own references to both objects, so the ones from their creation are
    // dropped.
    g_object_unref(content);
    g_object_unref(web_settings);
  }
  // From here on the environment variable above is no longer set. A later window that asks for
  // SharedArrayBuffer only gets the feature enabled in its settings.
  web_view_made_ = true;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  std::optional<LogicalSize> size = settings.inner_size;
  // A size in the new-window features takes precedence over the configured inner size. With
  // neither, GTK picks the size.
  if (settings.features && settings.features->size) size = settings.features->size;
  if (size) {
    // Adding 0.5 before the cast rounds to the nearest pixel, and the lower limit keeps the result
    // at one or more: 800.6 gives 801, while 0.2 gives 0 and is raised to 1.
    gtk_window_set_default_size(window, std::max(1, static_cast<int>(size->width + 0.5)),
                                std::max(1, static_cast<int>(size->height + 0.5)));
  }
  if (settings.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_inner_size->width + 0.5);
    hints.min_height = static_cast<int>(settings.min_inner_size->height + 0.5);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (settings.features && settings.features->position) {
    // Positions are cut toward zero instead of rounded, so 10.7 becomes 10.
    gtk_window_move(window, static_cast<int>(settings.features->position->x),
                    static_cast<int>(settings.features->position->y));
  }
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_decorated(window, settings.decorations);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  // The new view has a floating reference, which the container takes over. The window then owns
  // the view and destroys it along with itself, which is why `on_destroy` clears both pointers.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  if (settings.theme == Theme::Dark) {
    // One preference per screen; WebKit's prefers-color-scheme follows it.
    keep_window_theme_variants(*this);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  auto handle = std::make_shared<GtkWebviewWindow>(settings.label,
                                                   std::static_pointer_cast<GtkApp>(shared_from_this()));
  handle->window_ = window;
  handle->view_ = view;
  handle->opener_ = opener;
  handle->fullscreen_ = settings.fullscreen;
  handle->theme_ = settings.theme;
  handle->on_new_window_ = std::move(settings.on_new_window);
  handle->on_download_ = std::move(settings.on_download);
  handle->on_navigation_ = std::move(settings.on_navigation);
  // A moved-from `std::function` has an unspecified content. Resetting the hooks makes the
  // settings kept in the handle definitely hold none, so the handle's own members are the single
  // place they live.
  settings.on_new_window = nullptr;
  settings.on_download = nullptr;
  settings.on_navigation = nullptr;
  // `visible` and `focused` are copied out first because `settings` is moved into the handle
  // before the window is shown.
  bool visible = settings.visible;
  const bool focused = settings.focused;
  handle->settings_ = std::move(settings);
  attach_window_state(*handle, visible);

  connect_signal(window, "delete-event", WindowSignals::on_delete, handle);
  connect_signal(window, "destroy", WindowSignals::on_destroy, handle);
  connect_signal(window, "focus-in-event", WindowSignals::on_focus_in, handle);
  connect_signal(window, "window-state-event", WindowSignals::on_window_state, handle);
  // "realize" runs its class handler first, so `on_realize` comes after GTK's own work even
  // without the G_CONNECT_AFTER flag. The connection must be made before the window is shown, or
  // the first realize is missed.
  connect_signal(window, "realize", WindowSignals::on_realize, handle);
  connect_signal(view, "load-changed", WindowSignals::on_load_changed, handle);
  connect_signal(view, "decide-policy", WindowSignals::on_decide_policy, handle);
  connect_signal(view, "create", WindowSignals::on_create, handle);
  connect_signal(view, "ready-to-show", WindowSignals::on_ready_to_show, handle);
  connect_signal(view, "close", WindowSignals::on_web_close, handle);
  attach_bridge_to_view(view, handle);

  {
    // The lock covers just the insertion. Showing the window and loading the page can run signal
    // handlers, and those should not run while this mutex is held.
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(handle);
  }

  // Showing a window does not show its children, so the view needs its own call, also when the
  // window stays hidden for now.
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (visible) {
    // `gtk_window_present` asks for the focus as well, while a plain show makes no such request
    // and leaves the choice to the window manager.
    if (focused) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(GTK_WIDGET(window));
    }
  }

  // WebKit itself loads the request into a pop-up it asked for.
  if (!(opener && opener == creating_for_)) webkit_web_view_load_uri(view, address.c_str());
  return WindowHandle(handle);
}

}  // namespace dorv::shell::gtk
