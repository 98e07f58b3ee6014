// What the backend's tests read of it: the native objects behind the
// shell's handles, what a window was built with, the trays, the facilities,
// and script results.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace dorv::shell::gtk::testing {

// The window's GTK window and web view while it lives, else null. Main
// thread only.
GtkWindow* native_window(const WebviewWindow& window);
WebKitWebView* native_view(const WebviewWindow& window);

// The settings the window was built with (hooks left out), or null for a
// handle of another shell.
const WebviewWindowSettings* built_settings(const WebviewWindow& window);

// The tray's status icon and menu, or null. Main thread only.
GtkStatusIcon* tray_status_icon(App& app, std::string_view id);
GtkMenu* tray_menu(App& app, std::string_view id);

// The facilities' names in registration order.
std::vector<std::string> facility_names(App& app);

// Runs `body` as the body of an async function in the window's page (it may
// `await`; its `return` value counts); `done` gets the value as JSON text, or
// the error, on the main thread.
void evaluate(const WebviewWindow& window, const std::string& body, std::function<void(Result<std::string>)> done);

}  // namespace dorv::shell::gtk::testing
