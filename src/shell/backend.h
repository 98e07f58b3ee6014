// The product's backend: GTK 3 windows and WebKitGTK web views.
#pragma once

#include "shell/context.h"
#include "shell/shell.h"

namespace dorv::shell::gtk {

// Builds the application from its builder and context: initialises GTK,
// registers the facilities and the application's own URI scheme, and creates
// the tray the configuration declares. Windows come later, from set-up.
Result<AppHandle> build_app(AppBuilder builder, AppContext context);

// Runs the GTK main loop; calls the set-up hook once the loop is ready, then
// `on_run_event` for every run event; exits the process at the end.
[[noreturn]] void run_app(const AppHandle& app, RunEventHandler on_run_event);

}  // namespace dorv::shell::gtk
