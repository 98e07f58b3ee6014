// The set-up hook: managed state, the hidden main window, the tray, the
// activation shortcut and the scheduled reveal.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/startup/lifecycle.h"
#include "base/result.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace dorv {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// Shortcut events closer than this to the last accepted one are ignored.
inline constexpr std::chrono::milliseconds SHORTCUT_DEBOUNCE{300};

// The time of the last accepted shortcut event, under its lock, and the
// clock that the handler reads.
struct ShortcutDebounce {
  explicit ShortcutDebounce(MonotonicClock clock) : now(std::move(clock)), last(now()) {}

  MonotonicClock now;
  std::mutex mutex;
  std::chrono::steady_clock::time_point last;  // guarded by `mutex`
};
using shortcut_debounce = std::shared_ptr<ShortcutDebounce>;

// What start-up hands to the set-up hook.
struct SetupInputs {
  shell::ShellConfig shell_config;
  DorvConfig dorv_config;
  std::string activation_shortcut;  // "" means none
  window_shown shown;
  bool tray_enabled = false;
  bool fullscreen = false;
  bool multi_window = false;
  bool start_hidden = false;
  // The monotonic clock of the shortcut debounce.
  MonotonicClock clock = steady_now;
};

// Runs once on the event-loop thread when the loop is ready. An error is
// fatal to the application.
Result<void> setup_app(shell::App& app, const SetupInputs& inputs);

// The tray's menu, in menu order.
std::vector<shell::MenuItem> tray_menu_items(bool multi_window);

// The tray image: the configured file (as written, relative to the current
// folder) when it reads and decodes, else the default window icon, else none.
std::optional<shell::OwnedImage> choose_tray_icon(shell::App& app, const std::string& system_tray_path);

}  // namespace dorv
