// The signals a web-view window answers, all connected in one block with
// the window as their data: close requests, destruction, focus, state and
// geometry, realisation, page loads, the response policy,
// pop-up requests, the page's own window geometry and close, and the
// page-side bridge. The native window and its view each keep a reference to
// the window while they can emit them.
#include "base/diagnostic.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

namespace {

constexpr const char* kOwnerKey = "dorv-window";

// The opener as the new-window hook hands it on: a shared reference to its
// view, which the pop-up's settings keep while they live.
std::shared_ptr<void> make_opener(WebKitWebView* view) {
  return share_on_main(GObjectRef<WebKitWebView>::retain(view));
}

}  // namespace

struct WindowSignals {
  static GtkWebviewWindow& owner(gpointer data) { return *static_cast<GtkWebviewWindow*>(data); }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    auto app = self.app_.lock();
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (app && app->builder_.on_window_event) app->builder_.on_window_event(self.shared_from_this(), event);
    if (event.prevent_close) return TRUE;
    // The window closes: its state is saved while it is still on screen.
    if (app) app->save_closing_window_state(self);
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    if (!self.window_) return;
    // From here on the handle's operations answer that the window is gone.
    self.window_ = nullptr;
    self.view_ = nullptr;
    if (auto app = self.app_.lock()) app->window_destroyed(self);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    auto app = self.app_.lock();
    WindowEvent event{WindowEvent::Kind::Focused};
    if (app && app->builder_.on_window_event) app->builder_.on_window_event(self.shared_from_this(), event);
    return FALSE;
  }

  // Ahead of GtkWindow's own handler, which ends the emission.
  static gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
    track_normal_bounds(GTK_WINDOW(widget));
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
      self.fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    track_normal_bounds(GTK_WINDOW(widget), *event);
    return FALSE;
  }

  // Runs after GTK's own realize, which sets the application's variant.
  static void on_realize(GtkWidget*, gpointer data) { owner(data).apply_theme_variant(); }

  // The first draw of the first view that committed a load, when the
  // start-up's phases are asked for.
  static gboolean on_first_paint(GtkWidget* view, cairo_t*, gpointer) {
    startup_phase(StartupPhase::FirstPaint);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_first_paint), nullptr);
    return FALSE;
  }

  static void report_startup_phase(WebKitWebView* view, WebKitLoadEvent load_event) {
    switch (load_event) {
      case WEBKIT_LOAD_STARTED: startup_phase(StartupPhase::LoadStarted); break;
      case WEBKIT_LOAD_COMMITTED: {
        static bool watching = false;
        if (!watching && startup_phases_wanted()) {
          watching = true;
          g_signal_connect_after(view, "draw", G_CALLBACK(on_first_paint), nullptr);
        }
        startup_phase(StartupPhase::LoadCommitted);
        break;
      }
      case WEBKIT_LOAD_FINISHED: startup_phase(StartupPhase::LoadFinished); break;
      default: break;
    }
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    report_startup_phase(view, load_event);
    if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
    auto app = self.app_.lock();
    if (!app || !app->builder_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    auto url = Url::parse(uri ? uri : "");
    if (!url) return;
    PageLoadPayload payload{
        load_event == WEBKIT_LOAD_STARTED ? PageLoadPayload::Event::Started : PageLoadPayload::Event::Finished,
        std::move(*url)};
    app->builder_.on_page_load(self.shared_from_this(), payload);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Every navigation is allowed; a response the view cannot show becomes
    // a download.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && becomes_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    auto app = self.app_.lock();
    if (!app || !self.on_new_window_) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = Url::parse(uri ? uri : "");
    if (!url) return nullptr;

    // The page's requested size and position reach the new view only after
    // this signal; they are applied when it is ready to show.
    WindowFeatures features;
    features.opener = make_opener(view);

    WebKitWebView* outer = app->creating_for_;
    app->creating_for_ = view;
    auto hook = self.on_new_window_;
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

  static void on_ready_to_show(WebKitWebView* view, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    if (!self.window_) return;
    GdkRectangle geometry{};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    const auto& features = self.settings_.features;
    if (geometry.width > 0 && geometry.height > 0 && !(features && features->size)) {
      gtk_window_resize(self.window_, geometry.width, geometry.height);
    }
    if ((geometry.x != 0 || geometry.y != 0) && !(features && features->position)) {
      gtk_window_move(self.window_, geometry.x, geometry.y);
    }
  }

  static void on_web_close(WebKitWebView*, gpointer data) {
    GtkWebviewWindow& self = owner(data);
    // The page closed its own window (window.close()): no close request.
    if (!self.window_) return;
    if (auto app = self.app_.lock()) app->save_closing_window_state(self);
    gtk_widget_destroy(GTK_WIDGET(self.window_));
  }
};

void GtkWebviewWindow::connect_signals() {
  for (GObject* object : {G_OBJECT(window_), G_OBJECT(view_)}) {
    g_object_set_data_full(object, kOwnerKey, new std::shared_ptr<GtkWebviewWindow>(shared_from_this()),
                           [](gpointer p) { delete static_cast<std::shared_ptr<GtkWebviewWindow>*>(p); });
  }
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::on_window_state), this);
  g_signal_connect(window_, "realize", G_CALLBACK(WindowSignals::on_realize), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::on_create), this);
  g_signal_connect(view_, "ready-to-show", G_CALLBACK(WindowSignals::on_ready_to_show), this);
  g_signal_connect(view_, "close", G_CALLBACK(WindowSignals::on_web_close), this);
  attach_bridge_to_view(view_, shared_from_this());
}

}  // namespace dorv::shell::gtk
