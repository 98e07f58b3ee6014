// The window-state file: each window's size, position and flags, keyed by
// its label, as JSON in the application's configuration folder. The
// facility's aspects are applied to a window as it is built, and saved when
// it closes and when the loop ends; App::save_window_state saves now with the
// aspects it is given. The file is replaced atomically and durably; one that
// is missing is ignored, and one that does not read is ignored with one line
// on standard error.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/diagnostic.h"
#include "shell/gtk/gtk_app.h"
#include "shell/stored_file.h"

namespace dorv::shell::gtk {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kStateFile = ".window-state.json";

// X11 sizes and coordinates are 16-bit.
constexpr long kMaxExtent = 32767;

// The file's object, or an empty one when it is missing or does not read
// (with one line on standard error).
json read_state(const fs::path& file) {
  auto state = read_stored_object(file);
  if (!state) {
    diagnostic("Could not read the window state in " + file.string() + ": " + state.error().message);
    return json::object();
  }
  return std::move(*state);
}

std::optional<int> int_member(const json& entry, const char* name, long low, long high) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<bool> bool_member(const json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A window at this place shows its top edge, where the frame's title bar
// is, on some monitor, far enough to be grabbed and moved; one saved on a
// monitor that is gone, or past a screen's edge, is left where the window
// manager puts it.
bool reachable(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const int need_x = std::min(width, 32);
  const int need_y = std::min(height, 32);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    const int left = std::max(x, area.x);
    const int right = std::min(x + width, area.x + area.width);
    const bool top_inside = y >= area.y && y + need_y <= area.y + area.height;
    if (right - left >= need_x && top_inside) return true;
  }
  return false;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// The size and place of a window in its normal state (neither maximised nor
// fullscreen), as last seen on screen. Window managers report a change to
// or from such a state and the geometry that goes with it in either order:
// a geometry seen just before the window says it is maximised may be the
// maximised one, and one seen just after it says it is normal again may
// still be. So each geometry seen while the window says it is normal is
// taken, the one before kept; `large` is the geometry last seen while it
// says it is maximised or fullscreen, and at a save in that state a last
// normal geometry equal to it gives way to the one before.
struct NormalBounds {
  std::optional<std::pair<int, int>> size;
  std::optional<std::pair<int, int>> position;
  std::optional<std::pair<int, int>> previous_size;
  std::optional<std::pair<int, int>> previous_position;
  std::optional<Rect> large;
};

constexpr const char* kBoundsKey = "dorv-normal-bounds";

NormalBounds* bounds_of(GtkWindow* window) {
  return static_cast<NormalBounds*>(g_object_get_data(G_OBJECT(window), kBoundsKey));
}

// How the window shows itself now, by the state its window manager gave it
// (`state`) and, for a fullscreen request not yet confirmed, `fullscreen`.
enum class Shown { Hidden, Minimised, Normal, Large };

Shown shown(GtkWindow* window, GdkWindowState state, bool fullscreen) {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return Shown::Hidden;
  if (state & GDK_WINDOW_STATE_ICONIFIED) return Shown::Minimised;
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) || fullscreen) return Shown::Large;
  return Shown::Normal;
}

GdkWindowState current_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

Rect geometry_of(GtkWindow* window) {
  Rect rect;
  gtk_window_get_size(window, &rect.width, &rect.height);
  gtk_window_get_position(window, &rect.x, &rect.y);
  return rect;
}

void take_normal(NormalBounds& bounds, const Rect& rect) {
  const std::pair<int, int> size{rect.width, rect.height};
  const std::pair<int, int> position{rect.x, rect.y};
  if (bounds.size == size && bounds.position == position) return;
  bounds.previous_size = bounds.size;
  bounds.previous_position = bounds.position;
  bounds.size = size;
  bounds.position = position;
}

// What the window shows now, taken as normal or as large geometry.
void observe(GtkWindow* window, GdkWindowState state, bool fullscreen) {
  NormalBounds* bounds = bounds_of(window);
  if (!bounds) return;
  switch (shown(window, state, fullscreen)) {
    case Shown::Normal: take_normal(*bounds, geometry_of(window)); break;
    case Shown::Large: bounds->large = geometry_of(window); break;
    case Shown::Hidden:
    case Shown::Minimised: break;
  }
}

// The normal bounds to save: those last seen, unless the window is in a
// large state now and they are its large geometry.
void settle_for_save(GtkWindow* window, bool fullscreen) {
  NormalBounds* bounds = bounds_of(window);
  if (!bounds) return;
  const GdkWindowState state = current_state(window);
  observe(window, state, fullscreen);
  const bool large_now = (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) || fullscreen;
  if (!large_now || !bounds->large || !bounds->size || !bounds->position) return;
  const Rect last{bounds->position->first, bounds->position->second, bounds->size->first, bounds->size->second};
  if (last != *bounds->large || !bounds->previous_size) return;
  bounds->size = bounds->previous_size;
  bounds->position = bounds->previous_position;
  bounds->previous_size.reset();
  bounds->previous_position.reset();
}

Result<void> write_state(const fs::path& file, const json& state) {
  if (auto written = write_stored_file(file, state.dump(2) + "\n"); !written) {
    return fail(Error("cannot write " + file.string() + ": " + written.error().message));
  }
  return {};
}

}  // namespace

void track_normal_bounds(GtkWindow* window) { observe(window, current_state(window), false); }

void track_normal_bounds(GtkWindow* window, const GdkEventWindowState& change) {
  constexpr int kShape = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
  if (change.changed_mask & kShape) observe(window, change.new_window_state, false);
}

std::optional<WindowStateFlags> GtkApp::window_state_flags() const {
  for (const auto& facility : builder_.facilities) {
    if (facility.name == facilities::kWindowState) return facility.window_state_flags;
  }
  return std::nullopt;
}

void GtkApp::remove_stale_window_state_files() {
  if (!window_state_flags()) return;
  // Earlier versions wrote the file with GLib, whose temporary files have
  // names of their own.
  if (auto folder = paths_.app_config_dir()) remove_stale_temporaries(*folder / kStateFile, true);
}

void GtkApp::attach_window_state(GtkWebviewWindow& window, bool& visible) {
  using enum WindowStateFlag;
  const auto flags = window_state_flags();
  if (!flags) return;
  GtkWindow* native = window.window_;
  auto* bounds = new NormalBounds;
  g_object_set_data_full(G_OBJECT(native), kBoundsKey, bounds,
                         [](gpointer p) { delete static_cast<NormalBounds*>(p); });

  int width = 0, height = 0;
  gtk_window_get_default_size(native, &width, &height);
  if (width > 0 && height > 0) bounds->size = std::pair{width, height};

  auto folder = paths_.app_config_dir();
  if (flags->empty() || !folder) return;
  const json state = read_state(*folder / kStateFile);
  auto found = state.find(window.label());
  if (found == state.end() || !found->is_object()) return;
  const json& entry = *found;

  if (flags->has(Size)) {
    auto w = int_member(entry, "width", 1, kMaxExtent);
    auto h = int_member(entry, "height", 1, kMaxExtent);
    // A fixed-size window keeps the size it is built with.
    if (w && h && window.settings_.resizable) {
      width = *w;
      height = *h;
      bounds->size = std::pair{width, height};
      gtk_window_resize(native, width, height);
    }
  }
  if (flags->has(Position)) {
    auto x = int_member(entry, "x", -kMaxExtent, kMaxExtent);
    auto y = int_member(entry, "y", -kMaxExtent, kMaxExtent);
    if (x && y && reachable(*x, *y, std::max(width, 1), std::max(height, 1))) {
      bounds->position = std::pair{*x, *y};
      gtk_window_move(native, *x, *y);
    }
  }
  if (flags->has(Decorations)) {
    if (auto decorated = bool_member(entry, "decorations")) gtk_window_set_decorated(native, *decorated);
  }
  if (flags->has(Maximized)) {
    if (auto maximized = bool_member(entry, "maximized")) {
      if (*maximized) {
        gtk_window_maximize(native);
      } else {
        gtk_window_unmaximize(native);
      }
    }
  }
  if (flags->has(Fullscreen)) {
    if (auto fullscreen = bool_member(entry, "fullscreen")) {
      window.fullscreen_ = *fullscreen;
      if (*fullscreen) {
        gtk_window_fullscreen(native);
      } else {
        gtk_window_unfullscreen(native);
      }
    }
  }
  if (flags->has(Visible)) {
    if (auto shown = bool_member(entry, "visible")) visible = *shown;
  }
}

Result<void> GtkApp::save_windows_state(WindowStateFlags flags, const std::vector<GtkWebviewWindow*>& windows) {
  using enum WindowStateFlag;
  auto folder = paths_.app_config_dir();
  if (!folder) return fail(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(Error("cannot create " + folder->string() + ": " + error.message()));
  const fs::path file = *folder / kStateFile;

  // Windows not open now keep what the file says of them.
  json state = read_state(file);
  for (GtkWebviewWindow* window : windows) {
    GtkWindow* native = window->window_;
    if (!native) continue;
    json& entry = state[window->label()];
    if (!entry.is_object()) entry = json::object();

    // Size and position are those of the normal state, as last seen; a
    // window never seen in it keeps what the file says.
    settle_for_save(native, window->fullscreen_);
    if (const NormalBounds* bounds = bounds_of(native)) {
      if (flags.has(Size) && bounds->size) {
        entry["width"] = bounds->size->first;
        entry["height"] = bounds->size->second;
      }
      if (flags.has(Position) && bounds->position) {
        entry["x"] = bounds->position->first;
        entry["y"] = bounds->position->second;
      }
    }
    if (flags.has(Maximized)) entry["maximized"] = static_cast<bool>(gtk_window_is_maximized(native));
    if (flags.has(Visible)) entry["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(native)));
    if (flags.has(Decorations)) entry["decorations"] = static_cast<bool>(gtk_window_get_decorated(native));
    if (flags.has(Fullscreen)) entry["fullscreen"] = window->fullscreen_;
  }
  return write_state(file, state);
}

Result<void> GtkApp::save_window_state_on_main(WindowStateFlags flags) {
  if (!window_state_flags()) return fail(Error("the window-state facility is not registered", ErrorKind::NotFound));
  std::vector<GtkWebviewWindow*> windows;
  for (const auto& window : webview_windows()) windows.push_back(static_cast<GtkWebviewWindow*>(window.get()));
  return save_windows_state(flags, windows);
}

void GtkApp::save_closing_window_state(GtkWebviewWindow& window) {
  const auto flags = window_state_flags();
  if (!flags) return;
  if (auto saved = save_windows_state(*flags, {&window}); !saved) {
    diagnostic("Cannot save the state of the window '" + window.label() + "': " + saved.error().message);
  }
}

void GtkApp::save_window_state_at_exit() {
  const auto flags = window_state_flags();
  // Windows closed before saved their state as they closed.
  if (!flags || webview_windows().empty()) return;
  if (auto saved = save_window_state_on_main(*flags); !saved) {
    diagnostic("Cannot save the window state: " + saved.error().message);
  }
}

}  // namespace dorv::shell::gtk
