// The window operations of a web-view window: show, hide, minimise, focus,
// title, icons, close and fullscreen, each carried out on the main thread.
#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

AppHandle GtkWebviewWindow::app() const { return app_.lock(); }

Result<void> GtkWebviewWindow::show() {
  return on_window_do([](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

Result<void> GtkWebviewWindow::hide() {
  return on_window_do([](GtkWindow* window) {
    // A resize whose configure event is still queued shows already; take it
    // while the window is on screen, since a hidden one's events are not.
    track_normal_bounds(window);
    gtk_widget_hide(GTK_WIDGET(window));
  });
}

Result<void> GtkWebviewWindow::minimize() {
  return on_window_do([](GtkWindow* window) { gtk_window_iconify(window); });
}

Result<bool> GtkWebviewWindow::is_minimized() {
  return on_window<bool>([](GtkWindow* window, WebKitWebView*) -> Result<bool> {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<void> GtkWebviewWindow::unminimize() {
  return on_window_do([](GtkWindow* window) { gtk_window_deiconify(window); });
}

Result<void> GtkWebviewWindow::set_focus() {
  return on_window_do([](GtkWindow* window) { gtk_window_present(window); });
}

Result<bool> GtkWebviewWindow::is_visible() {
  return on_window<bool>([](GtkWindow* window, WebKitWebView*) -> Result<bool> {
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
  });
}

Result<void> GtkWebviewWindow::set_title(const std::string& title) {
  return on_window_do([title](GtkWindow* window) { gtk_window_set_title(window, title.c_str()); });
}

// The desktop's task bars and switchers pick the size they show from the
// window's icon list.
Result<void> GtkWebviewWindow::set_icon(const embedded::Image& icon) {
  auto app = app_.lock();
  auto images = app ? app->window_icon_sizes(icon) : std::vector<embedded::Image>{icon};
  return on_window<void>([images = std::move(images)](GtkWindow* window, WebKitWebView*) -> Result<void> {
    return set_icon_list(window, images);
  });
}

// GTK has one icon list per window, for the task bars as well.
Result<void> GtkWebviewWindow::set_taskbar_icon(const embedded::Image& icon) { return set_icon(icon); }

Result<void> GtkWebviewWindow::close() {
  return on_window_do([](GtkWindow* window) {
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
      gtk_window_close(window);
      return;
    }
    // GTK ignores a close request for a window that was never shown: the
    // request goes through the same handlers, then the window is destroyed.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    gboolean kept = FALSE;
    g_signal_emit_by_name(window, "delete-event", event, &kept);
    gdk_event_free(event);
    if (!kept) gtk_widget_destroy(GTK_WIDGET(window));
  });
}

Result<bool> GtkWebviewWindow::is_fullscreen() {
  auto self = shared_from_this();
  return on_window<bool>([self](GtkWindow*, WebKitWebView*) -> Result<bool> { return self->fullscreen_; });
}

Result<void> GtkWebviewWindow::set_fullscreen(bool fullscreen) {
  auto self = shared_from_this();
  return on_window_do([self, fullscreen](GtkWindow* window) {
    // The window manager confirms later; until then the request stands.
    self->fullscreen_ = fullscreen;
    if (fullscreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  });
}

}  // namespace dorv::shell::gtk
