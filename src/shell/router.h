// Where a page's call of a native command goes: the permission test first,
// then the shell's own plugin commands or the application's handler. No
// platform code here; the backend supplies the plugin commands.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/grant.h"
#include "shell/shell.h"

namespace dorv::shell {

// Runs a "plugin:" command; false when the shell has no such command.
using PluginHandler = std::function<bool(const InvokeRequest& request, InvokeResponder respond)>;

// "command {} not found".
std::string command_not_found(std::string_view command);

// Whether a command is one of the shell's own ("plugin:" + facility + "|" +
// command).
bool is_plugin_command(std::string_view command);

// Who calls, for the permission test: the calling web view's label for both
// window and web view (each window holds one web view), and the calling
// document's origin.
CallOrigin call_origin(const InvokeRequest& request);

// Routes one call and answers it through `respond`: refused by the grant
// with its error text; a plugin command to `plugins`; any other command to
// `app_handler`. An empty handler, or one that returns false, answers
// "command {} not found", even when the handler answered already: the
// responder, which settles the page's call, takes the first answer only.
void route_invoke(const InvokeRequest& request, const PermissionGrant& grant, const PluginHandler& plugins,
                  const InvokeHandler& app_handler, InvokeResponder respond);

}  // namespace dorv::shell
