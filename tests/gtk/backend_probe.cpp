// What the backend's tests read of it, through the backend's own types.
#include "gtk/backend_probe.h"

#include <memory>

#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

namespace testing {

namespace {

const GtkWebviewWindow* gtk_window_of(const WebviewWindow& window) {
  return dynamic_cast<const GtkWebviewWindow*>(&window);
}

}  // namespace

GtkWindow* native_window(const WebviewWindow& window) {
  const auto* w = gtk_window_of(window);
  return w ? w->native_window() : nullptr;
}

WebKitWebView* native_view(const WebviewWindow& window) {
  const auto* w = gtk_window_of(window);
  return w ? w->native_view() : nullptr;
}

const WebviewWindowSettings* built_settings(const WebviewWindow& window) {
  const auto* w = gtk_window_of(window);
  return w ? &w->settings() : nullptr;
}

GtkStatusIcon* tray_status_icon(App& app, std::string_view id) {
  auto* gtk_app = dynamic_cast<GtkApp*>(&app);
  TrayEntry* entry = gtk_app ? gtk_app->tray(id) : nullptr;
  return entry ? entry->icon.get() : nullptr;
}

GtkMenu* tray_menu(App& app, std::string_view id) {
  auto* gtk_app = dynamic_cast<GtkApp*>(&app);
  TrayEntry* entry = gtk_app ? gtk_app->tray(id) : nullptr;
  return entry ? GTK_MENU(entry->menu.get()) : nullptr;
}

std::vector<std::string> facility_names(App& app) {
  std::vector<std::string> names;
  if (auto* gtk_app = dynamic_cast<GtkApp*>(&app)) {
    for (const auto& facility : gtk_app->facilities()) names.push_back(facility.name);
  }
  return names;
}

void evaluate(const WebviewWindow& window, const std::string& body, std::function<void(Result<std::string>)> done) {
  WebKitWebView* view = native_view(window);
  if (!view) {
    done(fail(Error(kWindowGone)));
    return;
  }
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> finish(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        auto value = GObjectRef<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (!value) {
          std::string message = error ? error->message : "the script failed";
          if (error) g_error_free(error);
          (*finish)(fail(Error(message)));
          return;
        }
        char* json = jsc_value_to_json(value.get(), 0);
        std::string text = json ? json : "undefined";
        g_free(json);
        (*finish)(text);
      },
      callback);
}

}  // namespace testing

}  // namespace dorv::shell::gtk
