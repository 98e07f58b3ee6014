// The activation shortcut: a debounced toggle of all windows.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "app/startup/lifecycle.h"
#include "shell/shell.h"

namespace dorv {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// Shortcut events closer than this to the last accepted one are ignored.
inline constexpr std::chrono::milliseconds SHORTCUT_DEBOUNCE{300};

// The time of the last accepted shortcut event, under its lock, and the
// clock that the handler reads. Set-up makes one, `shortcut_debounce`, which
// the shortcut handler shares.
struct ShortcutDebounce {
  explicit ShortcutDebounce(MonotonicClock clock) : now(std::move(clock)), last(now()) {}

  MonotonicClock now;
  std::mutex mutex;
  std::chrono::steady_clock::time_point last;  // guarded by `mutex`
};

// Press and release alike: debounced toggle of all windows when `fired` is
// the configured shortcut.
void handle_activation_shortcut(shell::App& app, const shell::Shortcut& fired, const shell::ShortcutEvent& event,
                                ShortcutDebounce& debounce, const window_shown& shown,
                                const shell::Shortcut& configured);

}  // namespace dorv
