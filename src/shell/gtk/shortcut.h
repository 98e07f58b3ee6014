// The global shortcut on X11: passive key grabs on the root window, whose
// events arrive through a GDK event filter. Press and release are both
// reported, on the main thread.
#pragma once

#include <gdk/gdk.h>

#include <memory>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace dorv::shell::gtk {

// The X keysym of a key name as parse_shortcut gives it ("K", "7", "F5",
// "Space", "PageUp", "`", ...); 0 for a name without one.
unsigned long keysym_for_key(std::string_view key);

// Message of a grab that another X client holds.
inline constexpr const char* kShortcutTaken = "the shortcut is already taken by another program";
// Message of a session without X11 (Wayland).
inline constexpr const char* kShortcutsNeedX11 = "global shortcuts need an X11 session";

class GlobalShortcuts {
 public:
  // Main thread only. Fails outside an X11 session.
  static Result<std::unique_ptr<GlobalShortcuts>> create(std::weak_ptr<App> app, ShortcutHandler handler);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  void set_handler(ShortcutHandler handler);
  // Grabs the shortcut's key with its modifiers, whatever the state of Num
  // Lock and Caps Lock. Main thread only.
  Result<void> add(const Shortcut& shortcut);

 private:
  struct Binding {
    Shortcut shortcut;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    // Between the press that started the grab and the release of its key:
    // auto-repeat presses are swallowed, and the release matches by key code
    // alone since users let go of the modifiers first.
    bool pressed = false;
  };

  GlobalShortcuts(std::weak_ptr<App> app, ShortcutHandler handler, GdkDisplay* display, GdkWindow* root);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
  void report(const Binding& binding, ShortcutEvent::State state);
  std::vector<unsigned> lock_variants() const;
  void ungrab(const Binding& binding) const;

  std::weak_ptr<App> app_;
  std::shared_ptr<ShortcutHandler> handler_;
  GdkDisplay* display_;
  GdkWindow* root_;
  unsigned num_lock_mask_ = 0;
  std::vector<Binding> bindings_;
};

}  // namespace dorv::shell::gtk
