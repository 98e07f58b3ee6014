// Tray icons: GTK's status icon (the system-tray protocol), which reports
// button presses and releases. Where no tray host runs the icon is simply
// not shown.
#include "shell/gtk/gtk_app.h"

// GtkStatusIcon is deprecated in GTK 3 but is the one tray API that reports
// clicks; the deprecation warnings are silenced in this file only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace dorv::shell::gtk {

namespace {

constexpr const char* kItemIdKey = "dorv-menu-item-id";

TrayIconEvent::Button button_of(guint button) {
  switch (button) {
    case 2: return TrayIconEvent::Button::Middle;
    case 3: return TrayIconEvent::Button::Right;
    default: return TrayIconEvent::Button::Left;
  }
}

void report(TrayEntry* entry, const TrayIconEvent& event) {
  // A copy: the handler may remove the tray it is called for.
  auto handler = entry->on_icon_event;
  if (handler) handler(*entry->app, event);
}

void pop_up_menu(TrayEntry* entry, GdkEventButton* event) {
  if (entry->removed || entry->menu_items == 0) return;
  gtk_menu_popup_at_pointer(GTK_MENU(entry->menu.get()), reinterpret_cast<GdkEvent*>(event));
}

gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<TrayEntry*>(data);
  const bool double_click = event->type == GDK_2BUTTON_PRESS;
  if (event->type != GDK_BUTTON_PRESS && !double_click) return TRUE;
  TrayIconEvent reported;
  reported.kind = double_click ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
  reported.button = button_of(event->button);
  reported.button_state = TrayIconEvent::ButtonState::Down;
  report(entry, reported);
  if (!double_click && event->button == 3) pop_up_menu(entry, event);
  return TRUE;
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* entry = static_cast<TrayEntry*>(data);
  TrayIconEvent reported;
  reported.kind = TrayIconEvent::Kind::Click;
  reported.button = button_of(event->button);
  reported.button_state = TrayIconEvent::ButtonState::Up;
  report(entry, reported);
  // A menu that pops up on the press would grab the pointer and swallow the
  // release, so the left-click menu comes after the release is reported.
  if (event->button == 1 && entry->menu_on_left_click) pop_up_menu(entry, event);
  return TRUE;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* entry = static_cast<TrayEntry*>(data);
  if (entry->removed) return;
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto handler = entry->on_menu_event;
  if (handler && id) handler(*entry->app, id);
}

}  // namespace

TrayEntry* GtkApp::tray(std::string_view id) {
  for (auto& entry : trays_) {
    if (entry->id == id) return entry.get();
  }
  return nullptr;
}

Result<void> GtkApp::build_tray_on_main(TraySettings settings) {
  std::string id = settings.id.value_or("");
  if (id.empty()) {
    do {
      id = "tray-" + std::to_string(++next_tray_number_);
    } while (tray(id));
  } else if (tray(id)) {
    return fail(Error("a tray icon with the id '" + id + "' already exists", ErrorKind::AlreadyExists));
  }

  GObjectRef<GdkPixbuf> pixbuf;
  if (settings.icon) {
    auto made = pixbuf_from_rgba(settings.icon->width, settings.icon->height, settings.icon->rgba);
    if (!made) return fail(Error("the tray icon: " + made.error().message, made.error().kind));
    pixbuf = std::move(*made);
  }

  auto entry = std::make_unique<TrayEntry>();
  entry->id = id;
  entry->app = this;
  entry->on_menu_event = std::move(settings.on_menu_event);
  entry->on_icon_event = std::move(settings.on_icon_event);
  entry->menu_on_left_click = settings.menu_on_left_click;

  entry->icon = GObjectRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
  GtkStatusIcon* icon = entry->icon.get();
  if (pixbuf) gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
  if (settings.title) gtk_status_icon_set_title(icon, settings.title->c_str());
  if (settings.tooltip) gtk_status_icon_set_tooltip_text(icon, settings.tooltip->c_str());

  // A menu is a floating widget: the entry holds it.
  entry->menu = GObjectRef<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (const auto& item : settings.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(entry->menu.get()), widget);
  }
  entry->menu_items = settings.menu.size();
  gtk_widget_show_all(entry->menu.get());

  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), entry.get());
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), entry.get());
  gtk_status_icon_set_visible(icon, TRUE);

  trays_.push_back(std::move(entry));
  return {};
}

bool GtkApp::remove_tray_on_main(const std::string& id) {
  for (auto it = trays_.begin(); it != trays_.end(); ++it) {
    if ((*it)->id != id) continue;
    std::unique_ptr<TrayEntry> entry = std::move(*it);
    trays_.erase(it);
    entry->removed = true;
    gtk_status_icon_set_visible(entry->icon.get(), FALSE);
    g_signal_handlers_disconnect_by_data(entry->icon.get(), entry.get());
    // The icon or one of its menu items may be the one whose handler asked
    // for the removal: the objects go once that handler has returned.
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<TrayEntry> removed(static_cast<TrayEntry*>(data));
          gtk_widget_destroy(removed->menu.get());
          return G_SOURCE_REMOVE;
        },
        entry.release());
    return true;
  }
  return false;
}

}  // namespace dorv::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
