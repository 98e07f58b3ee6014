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

// The points of the start-up that the start-up benchmark reads, in the order
// they are reached.
enum class StartupPhase { Main, ContextReady, ViewCreated, LoadStarted, LoadCommitted, FirstPaint, LoadFinished };

// Reports the first time `phase` is reached, as the debug line
// "startup-phase NAME MICROSECONDS" of the "Dorv" log domain, on the monotonic
// clock; later calls for the same phase, and every call when the phases are
// not asked for, print nothing.
void startup_phase(StartupPhase phase);

}  // namespace dorv::shell::gtk
