// The web-view operations of a web-view window: its address, scripts, zoom,
// reload, history, theme, badge and cookies, as the application and the
// page's commands use them. Notifications are in notify.cpp.
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cmath>
#include <cstdint>

#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

// ---- address, scripts, zoom, reload, history ----

Result<Url> GtkWebviewWindow::url() {
  return on_window<Url>([](GtkWindow*, WebKitWebView* view) -> Result<Url> {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri) return fail(Error("the web view has no address yet", ErrorKind::NotFound));
    return Url::parse(uri);
  });
}

Result<void> GtkWebviewWindow::eval(const std::string& script) {
  return on_view_do([script](WebKitWebView* view) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

Result<void> GtkWebviewWindow::set_zoom(double factor) {
  if (!std::isfinite(factor) || factor <= 0) {
    return fail(Error("the zoom factor must be a positive number", ErrorKind::InvalidInput));
  }
  return on_view_do([factor](WebKitWebView* view) { webkit_web_view_set_zoom_level(view, factor); });
}

Result<void> GtkWebviewWindow::reload() {
  return on_view_do([](WebKitWebView* view) { webkit_web_view_reload(view); });
}

namespace {

class GtkNativeWebview final : public NativeWebview {
 public:
  explicit GtkNativeWebview(WebKitWebView* view) : view_(view) {}
  void go_back() override { webkit_web_view_go_back(view_); }
  void go_forward() override { webkit_web_view_go_forward(view_); }

 private:
  WebKitWebView* view_;
};

}  // namespace

Result<void> GtkWebviewWindow::with_webview(std::function<void(NativeWebview&)> routine) {
  if (on_main_thread()) {
    if (!view_) return window_gone();
    GtkNativeWebview webview(view_);
    routine(webview);
    return {};
  }
  // The window list is the thread-safe record of which windows live.
  auto app = app_.lock();
  if (!app || app->get_webview_window(label_).get() != this) return window_gone();
  post_to_main([self = shared_from_this(), routine = std::move(routine)] {
    // A window destroyed meanwhile takes the routine with it.
    if (!self->view_) return;
    GtkNativeWebview webview(self->view_);
    routine(webview);
  });
  return {};
}

// ---- theme ----

void GtkWebviewWindow::apply_theme_variant() {
  if (!window_ || !theme_) return;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // An unrealised window gets it from its realize handler.
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  gdk_x11_window_set_theme_variant(native, const_cast<char*>(*theme_ == Theme::Dark ? "dark" : "light"));
}

namespace {

// The screen's one dark-theme preference.
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// GTK gives every window the frame variant of the application's dark-theme
// preference whenever that changes; from the first call on, windows with a
// theme of their own get theirs back right after.
void keep_window_theme_variants(GtkApp& app) {
  static bool connected = false;
  if (connected) return;
  connected = true;
  // After GTK's own handlers, which every window connects as it is made.
  g_signal_connect_data(gtk_settings_get_default(), (std::string("notify::") + kPreferDark).c_str(),
                        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                          for (const auto& window : static_cast<GtkApp*>(data)->webview_windows()) {
                            static_cast<GtkWebviewWindow&>(*window).apply_theme_variant();
                          }
                        }),
                        &app, nullptr, G_CONNECT_AFTER);
}

}  // namespace

bool prefers_dark_theme() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), kPreferDark, &dark, nullptr);
  return dark;
}

void prefer_theme(GtkApp& app, Theme theme) {
  keep_window_theme_variants(app);
  const bool dark = theme == Theme::Dark;
  if (prefers_dark_theme() != dark) g_object_set(gtk_settings_get_default(), kPreferDark, dark ? TRUE : FALSE, nullptr);
}

// The frame's variant is the window's own. The page's prefers-color-scheme
// has no per-view setting in WebKitGTK: it follows the screen's dark-theme
// preference, so that preference is the application's, and the last
// explicit theme decides it for every page.
Result<void> GtkWebviewWindow::set_theme(Theme theme) {
  auto self = shared_from_this();
  return on_window<void>([self, theme](GtkWindow*, WebKitWebView*) -> Result<void> {
    auto app = self->app_.lock();
    if (!app) return window_gone();
    self->theme_ = theme;
    prefer_theme(*app, theme);
    self->apply_theme_variant();
    return {};
  });
}

// ---- badge ----

namespace {

// A fixed object path of the application's own: listeners match the
// application by the entry's URI, not by the path.
std::string launcher_entry_path(const std::string& identifier) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : identifier) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return "/com/canonical/unity/launcherentry/" + std::to_string(hash);
}

}  // namespace

Result<void> GtkWebviewWindow::set_badge_count(std::optional<std::int64_t> count) {
  auto self = shared_from_this();
  return on_window<void>([self, count](GtkWindow*, WebKitWebView*) -> Result<void> {
    auto app = self->app_.lock();
    if (!app) return window_gone();
    auto bus = session_bus();
    if (!bus) return fail(bus.error());
    const std::string& identifier = app->context().config.identifier;
    const std::string entry = "application://" + identifier + ".desktop";
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.has_value()));
    GError* error = nullptr;
    const bool sent = g_dbus_connection_emit_signal(*bus, nullptr, launcher_entry_path(identifier).c_str(),
                                                    "com.canonical.Unity.LauncherEntry", "Update",
                                                    g_variant_new("(sa{sv})", entry.c_str(), &properties), &error);
    if (!sent) {
      std::string message = error ? error->message : "cannot send the launcher entry's update";
      if (error) g_error_free(error);
      return fail(Error(message));
    }
    return {};
  });
}

// ---- cookies ----

namespace {

using CookiesResult = Result<std::vector<Cookie>>;

Cookie::SameSite same_site_of(SoupCookie* cookie) {
  switch (soup_cookie_get_same_site_policy(cookie)) {
    case SOUP_SAME_SITE_POLICY_STRICT: return Cookie::SameSite::Strict;
    case SOUP_SAME_SITE_POLICY_LAX: return Cookie::SameSite::Lax;
    default: return Cookie::SameSite::NoRestriction;
  }
}

// Asks the view's own store (an ephemeral view has its own) for the cookies
// a request to `uri` would carry; `done` runs on the main loop.
void request_cookies(WebKitWebView* view, const std::string& uri, std::function<void(CookiesResult)> done) {
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  webkit_cookie_manager_get_cookies(
      manager, uri.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(CookiesResult)>> finish(
            static_cast<std::function<void(CookiesResult)>*>(data));
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) {
          std::string message = error->message;
          g_error_free(error);
          (*finish)(fail(Error(message)));
          return;
        }
        std::vector<Cookie> cookies;
        for (GList* item = list; item; item = item->next) {
          auto* soup = static_cast<SoupCookie*>(item->data);
          auto text = [](const char* value) { return std::string(value ? value : ""); };
          cookies.push_back(Cookie{text(soup_cookie_get_name(soup)), text(soup_cookie_get_value(soup)),
                                   text(soup_cookie_get_domain(soup)), text(soup_cookie_get_path(soup)),
                                   same_site_of(soup), static_cast<bool>(soup_cookie_get_secure(soup)),
                                   static_cast<bool>(soup_cookie_get_http_only(soup))});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        (*finish)(std::move(cookies));
      },
      new std::function<void(CookiesResult)>(std::move(done)));
}

}  // namespace

Result<std::vector<Cookie>> GtkWebviewWindow::cookies_for_url(const Url& url) {
  const std::string uri = url.to_string();
  if (on_main_thread()) {
    if (!view_) return window_gone();
    // The answer comes through the main loop, which runs here until then.
    auto answer = std::make_shared<std::optional<CookiesResult>>();
    request_cookies(view_, uri, [answer](CookiesResult result) { answer->emplace(std::move(result)); });
    while (!answer->has_value()) g_main_context_iteration(nullptr, TRUE);
    return std::move(**answer);
  }

  // From another thread the request is posted to the main loop, and the
  // caller waits for the store's answer. A request the loop drops without
  // answering breaks the promise: the window is then as good as gone.
  struct Request {
    std::shared_ptr<GtkWebviewWindow> self;
    std::string uri;
    std::promise<CookiesResult> promise;
  };
  auto request = std::make_shared<Request>(Request{shared_from_this(), uri, {}});
  auto future = request->promise.get_future();
  post_to_main([request = std::move(request)] {
    if (!request->self->view_) {
      request->promise.set_value(window_gone());
      return;
    }
    request_cookies(request->self->view_, request->uri,
                    [request](CookiesResult result) { request->promise.set_value(std::move(result)); });
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return window_gone();
  }
}

}  // namespace dorv::shell::gtk
