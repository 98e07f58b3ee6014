// Building a web-view window: its web context (one per data folder, or the
// ephemeral one, each serving the application's scheme, loading the bridge
// and reporting downloads), its web view with the window's scripts and
// browser switches, its GtkWindow with the size, flags and theme of the
// settings, its saved state, and its signals.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/app_origin.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/scheme.h"

namespace dorv::shell::gtk {

namespace {

void enable_feature(WebKitSettings* settings, std::string_view identifier) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
#else
  (void)settings;
  (void)identifier;
#endif
}

std::string start_address(const WebviewUrl& url) {
  if (const auto* external = std::get_if<ExternalUrl>(&url)) return external->url.to_string();
  const auto& path = std::get<AppPath>(url).path;
  if (auto absolute = Url::parse(path)) return absolute->to_string();
  return app_url(path);
}

// Every script runs in every frame, at document start, whatever frame it
// asked for.
void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

WebKitWebView* opener_view(const std::optional<WindowFeatures>& features) {
  if (!features || !features->opener) return nullptr;
  return static_cast<WebKitWebView*>(features->opener.get());
}

}  // namespace

// ---- web contexts ----

GObjectRef<WebKitWebContext> GtkApp::new_web_context(GObjectRef<WebKitWebsiteDataManager> manager) {
  auto context = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_app_scheme(context.get(), this);
  attach_bridge_to_context(context.get());
  report_downloads(context.get(), *this);
  return context;
}

WebKitWebContext* GtkApp::web_context(const std::optional<std::filesystem::path>& data_directory, bool incognito) {
  if (incognito) {
    if (!ephemeral_context_) {
      ephemeral_context_ =
          new_web_context(GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral()));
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
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  return contexts_.emplace(key, std::move(context)).first->second.get();
}

// ---- building ----

Result<WindowHandle> GtkApp::build_window_on_main(WebviewWindowSettings settings) {
  if (get_webview_window(settings.label)) {
    return fail(Error("a window with the label '" + settings.label + "' already exists", ErrorKind::AlreadyExists));
  }
  const BrowserSwitches& switches = settings.browser;
  if (switches.proxy) {
    if (auto checked = check_proxy_url(*switches.proxy); !checked) return fail(checked.error());
  }
  if (settings.data_directory) {
    std::error_code error;
    std::filesystem::create_directories(*settings.data_directory, error);
    if (error) {
      return fail(Error(
          "cannot create the web view's data folder " + settings.data_directory->string() + ": " + error.message(),
          error == std::errc::permission_denied ? ErrorKind::PermissionDenied : ErrorKind::Other));
    }
  }
  const std::string address = start_address(settings.url);

  // A pop-up is related to its opener while the opener lives.
  WebKitWebView* opener = opener_view(settings.features);
  if (opener && !window_for_view(opener)) opener = nullptr;

  // JavaScriptCore reads its options when a web process starts.
  if (switches.shared_array_buffer && !web_view_made_) g_setenv("JSC_useSharedArrayBuffer", "1", TRUE);

  WebKitWebContext* context =
      opener ? webkit_web_view_get_context(opener) : web_context(settings.data_directory, settings.incognito);
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  if (switches.ignore_certificate_errors) {
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_IGNORE);
  }
  if (switches.proxy) {
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new(proxy_address(*switches.proxy).c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  WebKitWebView* view;
  if (opener) {
    // A related view shares its opener's web process, user content (the same
    // scripts, as every window is built from one entry) and settings.
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(opener));
  } else {
    auto content = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The shell's page-side API comes before the window's own scripts.
    if (context_.config.app.with_global_bridge) {
      for (const auto& script : context_.api_scripts) {
        if (serves_api_script(script)) add_user_script(content.get(), std::string(script.source));
      }
    }
    for (const auto& script : settings.init_scripts) add_user_script(content.get(), script.source);
    auto web_settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    if (settings.user_agent) webkit_settings_set_user_agent(web_settings.get(), settings.user_agent->c_str());
    if (switches.webgpu) enable_feature(web_settings.get(), "WebGPU");
    if (switches.shared_array_buffer) enable_feature(web_settings.get(), "SharedArrayBuffer");
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content.get(), "settings", web_settings.get(), nullptr));
  }
  web_view_made_ = true;
  startup_phase(StartupPhase::ViewCreated);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_resizable(window, settings.resizable);
  std::optional<LogicalSize> size = settings.inner_size;
  if (settings.features && settings.features->size) size = settings.features->size;
  if (size) {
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
    gtk_window_move(window, static_cast<int>(settings.features->position->x),
                    static_cast<int>(settings.features->position->y));
  }
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_decorated(window, settings.decorations);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  if (settings.theme == Theme::Dark) prefer_theme(*this, Theme::Dark);

  auto handle =
      std::make_shared<GtkWebviewWindow>(settings.label, std::static_pointer_cast<GtkApp>(shared_from_this()));
  handle->window_ = window;
  handle->view_ = view;
  handle->opener_ = opener;
  handle->fullscreen_ = settings.fullscreen;
  handle->theme_ = settings.theme;
  handle->on_new_window_ = std::move(settings.on_new_window);
  handle->on_download_ = std::move(settings.on_download);
  settings.on_new_window = nullptr;
  settings.on_download = nullptr;
  bool visible = settings.visible;
  const bool focused = settings.focused;
  handle->settings_ = std::move(settings);
  attach_window_state(*handle, visible);
  handle->connect_signals();

  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(handle);
  }

  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (visible) {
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
