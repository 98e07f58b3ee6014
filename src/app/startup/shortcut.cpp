#include "app/startup/shortcut.h"

#include <mutex>

#include "app/startup/window_group.h"

namespace dorv {

void handle_activation_shortcut(shell::App& app, const shell::Shortcut& fired, const shell::ShortcutEvent& /*event*/,
                                ShortcutDebounce& debounce, const window_shown& shown,
                                const shell::Shortcut& configured) {
  {
    // The decision is made under the lock; the toggle runs after it is
    // released, because window operations from a reporting thread wait for
    // the main loop, which may itself be waiting here for the next event.
    std::lock_guard lock(debounce.mutex);
    const auto reading = debounce.now();
    const auto elapsed =
        reading > debounce.last ? reading - debounce.last : std::chrono::steady_clock::duration::zero();
    if (elapsed < SHORTCUT_DEBOUNCE) return;
    debounce.last = debounce.now();
  }
  if (fired == configured) {
    shown->store(true, std::memory_order_relaxed);
    toggle_all_windows(app);
  }
}

}  // namespace dorv
