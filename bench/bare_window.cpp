// The benchmarks' reference: a GtkWindow holding one WebKitWebView that loads
// the address given on the command line, at the application's window size,
// and nothing else.
//
// With G_MESSAGES_DEBUG=Dorv it reports its start-up phases as the
// application does, one debug line each, "startup-phase NAME MICROSECONDS"
// on the monotonic clock: main, view-created, load-started, load-committed,
// first-paint (the view's first draw after the commit) and load-finished.
#define G_LOG_DOMAIN "Dorv"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void phase(const char* name) { g_debug("startup-phase %s %" G_GINT64_FORMAT, name, g_get_monotonic_time()); }

bool committed = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED: phase("load-started"); break;
    case WEBKIT_LOAD_COMMITTED:
      if (!committed) phase("load-committed");
      committed = true;
      break;
    case WEBKIT_LOAD_FINISHED: phase("load-finished"); break;
    default: break;
  }
}

gboolean on_draw(GtkWidget* view, cairo_t*, gpointer) {
  if (committed) {
    phase("first-paint");
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_draw), nullptr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  phase("main");
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  gtk_window_set_title(GTK_WINDOW(window), "bare WebKitGTK window");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  phase("view-created");
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
