// What start-up derives from the configuration and registers on the shell's
// application builder: the switches, the facilities and the handlers.
#pragma once

#include <string>

#include "app/config/config.h"
#include "app/startup/shortcut.h"
#include "shell/shell.h"
#include "shell/shell_config.h"

namespace dorv {

// Switches read once from the first window entry and the configuration, and
// copied into the handlers that need them.
struct StartupSwitches {
  bool hide_on_close = false;
  // The first entry's url_type is exactly "web" and it is not incognito.
  bool save_url = false;
  std::string activation_shortcut;
  bool fullscreen = false;
  // This platform's member of system_tray.
  bool tray_enabled = false;
  // start_to_tray with the tray enabled.
  bool start_hidden = false;
  bool multi_instance = false;
  bool multi_window = false;
  bool operator==(const StartupSwitches&) const = default;
};

// Precondition: `config.windows` is not empty (start-up stops before
// otherwise); an empty list gives the switches of a default entry.
StartupSwitches derive_switches(const DorvConfig& config);

// What the window-state facility saves and restores: fullscreen alone for a
// window that starts fullscreen, else size, position, maximised and
// decorations.
shell::WindowStateFlags window_state_aspects(bool fullscreen);

// The builder with the facilities (window state, OAuth listener, HTTP fetch,
// shell open, notifications, opener, and single instance unless
// multi_instance) and the page-load handler, the command dispatcher, the
// set-up hook and the window-event handler. Consumes both configurations:
// the set-up hook owns them from then on.
shell::AppBuilder make_app_builder(DorvConfig config, shell::ShellConfig shell_config,
                                   MonotonicClock clock = steady_now);

// The run-event handler for these switches (handle_run_event with save_url).
shell::RunEventHandler make_run_event_handler(const StartupSwitches& switches);

}  // namespace dorv
