// The set-up hook: managed state, the hidden main window, the tray, the
// activation shortcut and the scheduled reveal.
#pragma once

#include <string>

#include "app/config/config.h"
#include "app/startup/lifecycle.h"
#include "app/startup/shortcut.h"
#include "base/result.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace dorv {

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

}  // namespace dorv
