// The permission grant for the shell's own commands that pages may call, and
// the test the shell makes for every such call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/embedded.h"
#include "shell/glob.h"
#include "shell/url.h"
#include "shell/url_pattern.h"

namespace dorv::shell {

struct GrantEntry {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::optional<UrlPattern> remote;   // for remote entries
  std::vector<GlobPattern> windows;   // window label patterns
  std::vector<GlobPattern> webviews;  // web-view label patterns
  std::optional<std::uint64_t> scope;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionGrant {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied_commands;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  // When false, commands outside "plugin:" go to the application untested.
  bool app_commands_under_grant = false;

  std::size_t entry_count() const;
};

// Compiles the build's grant: each entry's label patterns and URL pattern.
Result<PermissionGrant> compile_grant(std::span<const embedded::GrantCommand> commands);

// Who calls: the calling window and web view, and the origin of the calling
// document itself (never the top page's for a subframe) as a URL text; one
// that does not parse ("null", an opaque origin) matches no entry.
struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  std::string frame_origin;
};

// The prefix of the shell's own commands: "plugin:<facility>|<command>".
inline constexpr std::string_view kPluginPrefix = "plugin:";

// Ok when the call may go on: to the application's dispatcher for an
// application command, to the facility for a granted plugin command.
// Otherwise "Command {} not allowed by ACL".
Result<void> check_command(const PermissionGrant& grant, std::string_view command, const CallOrigin& origin);

}  // namespace dorv::shell
