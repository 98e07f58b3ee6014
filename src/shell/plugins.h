// The shell's own plugin commands that need no window: the path facility,
// the rule for opening addresses with the system's handler, and the
// notification facility's answers. Arguments arrive as the JSON text of an
// object; results are JSON texts. No platform code here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace dorv::shell::plugins {

// "plugin:<facility>|<command>" taken apart; nothing for any other text.
struct PluginName {
  std::string_view facility;
  std::string_view command;
};
std::optional<PluginName> split_plugin_command(std::string_view identifier);

// ---- paths (POSIX rules, on texts only: nothing touches the disk) ----

// Removes "." segments, resolves ".." against the segment before it (above
// the root of an absolute path there is nothing) and folds repeated "/".
// A trailing "/" is kept; the empty path reads ".".
std::string normalize_path(std::string_view path);
// The parts joined with "/" (empty parts skipped), normalised.
std::string join_paths(const std::vector<std::string>& parts);
// The parts from right to left until one is absolute, then the working
// folder `cwd`; normalised, without a trailing "/".
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
// The last segment, trailing "/" ignored; without `ext` when it ends so and
// is more than `ext`.
std::string path_basename(std::string_view path, std::string_view ext = {});
// Everything before the last segment: "." for a bare name, "/" at the root.
std::string path_dirname(std::string_view path);
// The last segment's extension from its last ".", or empty ("a.tar.gz" gives
// ".gz"; ".profile" gives nothing).
std::string path_extname(std::string_view path);

// The folders "plugin:path|resolve_directory" knows, by number.
enum class BaseDirectory : int { Data = 1, AppData = 2, AppConfig = 3, Download = 4, Home = 5 };

// Runs "plugin:path|<command>" (`command` without the prefix): basename
// {path, ext?}, dirname {path}, extname {path}, is_absolute {path}, join
// {paths}, normalize {path}, resolve {paths}, resolve_directory {directory,
// path?}. Nothing when `command` is none of them.
std::optional<Result<std::string>> path_command(std::string_view command, std::string_view args_json,
                                                const PathResolver& folders);

// ---- opening addresses ----

// A safety rule: the system's handler gets only web, mail and telephone
// addresses (http, https, mailto, tel). Anything else (file:, javascript:,
// data:, custom schemes that start other programs) is refused with
// "refusing to open '{}': only http, https, mailto and tel addresses are
// opened".
Result<void> check_open_address(std::string_view address);
// The address of "plugin:shell|open" {path}, checked by the rule above, as
// the text to hand to the system.
Result<std::string> address_to_open(std::string_view args_json);

// ---- notifications ----

// "plugin:notification|<command>": the permission queries answer granted
// (true, "granted", "granted"); every other command of the facility is
// refused as not available on this desktop. Nothing for a text that is not
// a notification command.
std::optional<Result<std::string>> notification_command(std::string_view command);

}  // namespace dorv::shell::plugins
