// The UI-process side of the page-side bridge: loads the web process
// extension (src/shell/gtk/webext/) into every web context, receives the
// pages' calls on their own web view, routes them (permission test, the
// shell's plugin commands, the application's handler) and answers them.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace dorv::shell::gtk {

class GtkWebviewWindow;

// The extension's folder for a running executable: "<exe dir>/webext" (the
// build tree), else the installed tree's (the build's
// DORV_WEBEXT_INSTALL_DIR, found from the executable's folder); nothing when
// neither is a folder.
std::optional<std::filesystem::path> web_extension_dir_for(const std::filesystem::path& executable);
// The same for this process (/proc/self/exe), looked up once.
const std::optional<std::filesystem::path>& web_extension_dir();

// Every web context, as it is made: the extension is configured for each web
// process the context starts.
void attach_bridge_to_context(WebKitWebContext* context);

// Every web view, as it is built: its pages' calls and pointer presses (for
// start_dragging); and, at the process's first finished load, the check that
// the bridge answered.
void attach_bridge_to_view(WebKitWebView* view, const std::shared_ptr<GtkWebviewWindow>& window);

// Whether the pages get this page-side API script of the context: the core
// API and the modules of the facilities whose commands the bridge serves.
bool serves_api_script(const ApiScript& script);

}  // namespace dorv::shell::gtk
