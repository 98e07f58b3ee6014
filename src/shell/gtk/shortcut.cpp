// The global shortcut: one passive grab on the X root window for each Num
// Lock / Caps Lock variant of the key and its modifiers, so the shortcut
// works whatever the lock keys' state. The X server then sends the key's
// press and release to this client, relative to the root window, where a
// GDK event filter picks them up.
#include "shell/gtk/shortcut.h"
#include "shell/gtk/gtk_app.h"
// After the GTK headers: Xlib defines macros such as None and Bool.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace dorv::shell::gtk {

namespace {

// Modifier bits a binding may hold; the lock bits are masked off events.
constexpr unsigned kModifierBits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

unsigned modifier_mask(const Shortcut& shortcut) {
  unsigned mask = 0;
  if (shortcut.ctrl) mask |= ControlMask;
  if (shortcut.shift) mask |= ShiftMask;
  if (shortcut.alt) mask |= Mod1Mask;
  if (shortcut.super) mask |= Mod4Mask;
  return mask;
}

// The modifier bit Num Lock sits on in the server's modifier map (Mod2 on
// most keymaps), or 0.
unsigned find_num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) {
        mask = 1u << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::string describe(const Shortcut& shortcut) {
  std::string text;
  if (shortcut.ctrl) text += "Ctrl+";
  if (shortcut.shift) text += "Shift+";
  if (shortcut.alt) text += "Alt+";
  if (shortcut.super) text += "Super+";
  return text + shortcut.key;
}

}  // namespace

unsigned long keysym_for_key(std::string_view key) {
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Letter and digit keysyms are their Latin-1 codes, letters in lower case.
    if (std::isalpha(c)) return static_cast<unsigned long>(std::tolower(c));
    if (std::isdigit(c)) return c;
    static constexpr std::array<std::pair<char, unsigned long>, 11> kPunctuation{{
        {'`', XK_grave},
        {'-', XK_minus},
        {'=', XK_equal},
        {'[', XK_bracketleft},
        {']', XK_bracketright},
        {'\\', XK_backslash},
        {';', XK_semicolon},
        {'\'', XK_apostrophe},
        {',', XK_comma},
        {'.', XK_period},
        {'/', XK_slash},
    }};
    for (const auto& [name, sym] : kPunctuation) {
      if (key[0] == name) return sym;
    }
    return 0;
  }
  if (key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (char c : key.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
      n = n * 10 + (c - '0');
    }
    // XK_F1 to XK_F35 are consecutive.
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
    return 0;
  }
  static constexpr std::array<std::pair<std::string_view, unsigned long>, 16> kNamed{{
      {"Space", XK_space},
      {"Enter", XK_Return},
      {"Tab", XK_Tab},
      {"Escape", XK_Escape},
      {"Backspace", XK_BackSpace},
      {"Delete", XK_Delete},
      {"Insert", XK_Insert},
      {"Home", XK_Home},
      {"End", XK_End},
      {"PageUp", XK_Page_Up},
      {"PageDown", XK_Page_Down},
      {"Up", XK_Up},
      {"Down", XK_Down},
      {"Left", XK_Left},
      {"Right", XK_Right},
      {"PrintScreen", XK_Print},
  }};
  for (const auto& [name, sym] : kNamed) {
    if (key == name) return sym;
  }
  return 0;
}

// ---- the facility ----

Result<std::unique_ptr<GlobalShortcuts>> GlobalShortcuts::create(std::weak_ptr<App> app, ShortcutHandler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail(Error(kShortcutsNeedX11));
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  if (!root) return fail(Error(kShortcutsNeedX11));
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(app), std::move(handler), display, root));
}

GlobalShortcuts::GlobalShortcuts(std::weak_ptr<App> app, ShortcutHandler handler, GdkDisplay* display, GdkWindow* root)
    : app_(std::move(app)),
      handler_(std::make_shared<ShortcutHandler>(std::move(handler))),
      display_(display),
      root_(root) {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  num_lock_mask_ = find_num_lock_mask(xdisplay);
  // Holding the key sends presses only, no release until the key goes up:
  // a held shortcut is one press and one release.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(xdisplay, True, &supported);
  gdk_window_add_filter(root_, &GlobalShortcuts::filter, this);
}

GlobalShortcuts::~GlobalShortcuts() {
  gdk_window_remove_filter(root_, &GlobalShortcuts::filter, this);
  for (const auto& binding : bindings_) ungrab(binding);
  XFlush(GDK_DISPLAY_XDISPLAY(display_));
}

void GlobalShortcuts::set_handler(ShortcutHandler handler) {
  handler_ = std::make_shared<ShortcutHandler>(std::move(handler));
}

std::vector<unsigned> GlobalShortcuts::lock_variants() const {
  std::vector<unsigned> variants{0, LockMask};
  if (num_lock_mask_ != 0 && num_lock_mask_ != LockMask) {
    variants.push_back(num_lock_mask_);
    variants.push_back(num_lock_mask_ | LockMask);
  }
  return variants;
}

void GlobalShortcuts::ungrab(const Binding& binding) const {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  const Window root = GDK_WINDOW_XID(root_);
  // Releasing a grab that another client holds does nothing to it.
  for (unsigned variant : lock_variants()) {
    XUngrabKey(xdisplay, static_cast<int>(binding.keycode), binding.modifiers | variant, root);
  }
}

Result<void> GlobalShortcuts::add(const Shortcut& shortcut) {
  const unsigned long keysym = keysym_for_key(shortcut.key);
  if (keysym == 0) {
    return fail(Error("the key '" + shortcut.key + "' cannot be used in a global shortcut", ErrorKind::InvalidInput));
  }
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  const KeyCode keycode = XKeysymToKeycode(xdisplay, static_cast<KeySym>(keysym));
  if (keycode == 0) {
    return fail(Error("no key of this keyboard gives '" + shortcut.key + "'", ErrorKind::NotFound));
  }
  Binding binding{shortcut, keycode, modifier_mask(shortcut), false};
  if (num_lock_mask_ != 0 && (binding.modifiers & num_lock_mask_) != 0) {
    return fail(Error("the shortcut " + describe(shortcut) + " uses the Num Lock modifier", ErrorKind::InvalidInput));
  }
  for (const auto& existing : bindings_) {
    if (existing.keycode == binding.keycode && existing.modifiers == binding.modifiers) {
      return fail(Error("the shortcut " + describe(shortcut) + " is already registered", ErrorKind::AlreadyExists));
    }
  }

  // X reports a refused grab (BadAccess: another client holds it) as an
  // asynchronous error; the trap collects it at the sync.
  const Window root = GDK_WINDOW_XID(root_);
  gdk_x11_display_error_trap_push(display_);
  for (unsigned variant : lock_variants()) {
    XGrabKey(xdisplay, keycode, binding.modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(display_);
  if (error != 0) {
    // Some variants may have been granted; none is kept, and the server has
    // let go of them before the error is reported.
    gdk_x11_display_error_trap_push(display_);
    ungrab(binding);
    XSync(xdisplay, False);
    gdk_x11_display_error_trap_pop_ignored(display_);
    if (error == BadAccess) return fail(Error(kShortcutTaken, ErrorKind::AlreadyExists));
    return fail(
        Error("the X server refused the shortcut " + describe(shortcut) + " (X error " + std::to_string(error) + ")"));
  }
  bindings_.push_back(std::move(binding));
  return {};
}

GdkFilterReturn GlobalShortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<GlobalShortcuts*>(data);
  const XEvent* event = static_cast<const XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  if (event->type == KeyPress) {
    const unsigned state = key.state & kModifierBits & ~(LockMask | self->num_lock_mask_);
    for (auto& binding : self->bindings_) {
      if (binding.keycode != key.keycode || binding.modifiers != state) continue;
      if (!binding.pressed) {
        binding.pressed = true;
        self->report(binding, ShortcutEvent::State::Pressed);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }
  for (auto& binding : self->bindings_) {
    if (binding.keycode != key.keycode || !binding.pressed) continue;
    binding.pressed = false;
    self->report(binding, ShortcutEvent::State::Released);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

void GlobalShortcuts::report(const Binding& binding, ShortcutEvent::State state) {
  // The handler runs from the main loop, outside GDK's event processing; a
  // press and its release keep their order (same priority, first in first
  // out).
  post_to_main([weak_app = app_, handler = handler_, shortcut = binding.shortcut, event = ShortcutEvent{state}] {
    auto app = weak_app.lock();
    if (app && handler && *handler) (*handler)(*app, shortcut, event);
  });
}

// ---- the application's side ----

Result<void> GtkApp::register_shortcut_facility(ShortcutHandler handler) {
  auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
  return call_on_main<Result<void>>(
      [this, shared]() -> Result<void> {
        if (shortcuts_) {
          shortcuts_->set_handler(std::move(*shared));
          return {};
        }
        auto created = GlobalShortcuts::create(weak_from_this(), std::move(*shared));
        if (!created) return fail(created.error());
        shortcuts_ = std::move(*created);
        return {};
      },
      main_loop_gone());
}

Result<void> GtkApp::register_shortcut(const Shortcut& shortcut) {
  return call_on_main<Result<void>>(
      [this, shortcut]() -> Result<void> {
        if (!shortcuts_) return fail(Error("the global-shortcut facility is not registered", ErrorKind::NotFound));
        return shortcuts_->add(shortcut);
      },
      main_loop_gone());
}

}  // namespace dorv::shell::gtk
