#include "shell/router.h"

namespace dorv::shell {

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

bool is_plugin_command(std::string_view command) { return command.substr(0, kPluginPrefix.size()) == kPluginPrefix; }

CallOrigin call_origin(const InvokeRequest& request) {
  const std::string label = request.webview ? request.webview->label() : std::string();
  return CallOrigin{label, label, request.frame_origin};
}

void route_invoke(const InvokeRequest& request, const PermissionGrant& grant, const PluginHandler& plugins,
                  const InvokeHandler& app_handler, InvokeResponder respond) {
  // The grant itself says which commands it covers: every "plugin:" one,
  // and the application's only when they are put under it.
  if (auto allowed = check_command(grant, request.command, call_origin(request)); !allowed) {
    respond(fail(allowed.error()));
    return;
  }
  const auto& handler = is_plugin_command(request.command) ? plugins : app_handler;
  if (!handler || !handler(request, respond)) {
    respond(fail(Error(command_not_found(request.command), ErrorKind::NotFound)));
  }
}

}  // namespace dorv::shell
