#include "shell/plugins.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "shell/grant.h"
#include "shell/url.h"

namespace dorv::shell::plugins {

namespace {

using Json = nlohmann::json;

// The arguments object, or an error naming the command.
Result<Json> read_args(std::string_view identifier, std::string_view args_json) {
  Json args = Json::parse(args_json.empty() ? std::string_view("{}") : args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return fail(Error(std::string(identifier) + " needs an object of arguments", ErrorKind::InvalidInput));
  }
  return args;
}

Result<std::string> string_arg(const Json& args, std::string_view identifier, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) {
    return fail(Error(std::string(identifier) + " needs a string '" + key + "'", ErrorKind::InvalidInput));
  }
  return it->get<std::string>();
}

Result<std::vector<std::string>> strings_arg(const Json& args, std::string_view identifier, const char* key) {
  auto it = args.find(key);
  bool ok = it != args.end() && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const Json& item) { return item.is_string(); });
  if (!ok) {
    return fail(Error(std::string(identifier) + " needs a list of strings '" + key + "'", ErrorKind::InvalidInput));
  }
  return it->get<std::vector<std::string>>();
}

// The segments of a path that count: no empty ones, no ".", and ".." taken
// against the one before it (kept at the start of a relative path).
std::vector<std::string_view> normal_segments(std::string_view path, bool absolute) {
  // The views point into path, so its text must outlive the result. "a/./b/../c" gives "a" and
  // "c".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound includes path.size() so that the last segment is handled like the others; an empty
  // path makes one pass with an empty segment, and start then moves past the end.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // In "../../a" the second ".." finds ".." before it and is kept as well. In "/../a" there is
      // nothing to remove and the path is absolute, so the ".." is dropped.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(segment);
      }
      continue;
    }
    out.push_back(segment);
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& segments, bool absolute) {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out.append(segments[i]);
  }
  return out;
}

// A path made only of slashes shrinks to "/", never to nothing, so the root stays recognisable.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

Result<std::filesystem::path> base_directory(const PathResolver& folders, std::int64_t number) {
  // Switching on the 64-bit value itself keeps a number such as 4294967297 from being cut down to
  // 1; it ends in the default case.
  switch (number) {
    case static_cast<int>(BaseDirectory::Data): return folders.data_dir();
    case static_cast<int>(BaseDirectory::AppData): return folders.app_data_dir();
    case static_cast<int>(BaseDirectory::AppConfig): return folders.app_config_dir();
    case static_cast<int>(BaseDirectory::Download): return folders.download_dir();
    case static_cast<int>(BaseDirectory::Home): return folders.home_dir();
    default:
      return fail(Error("unknown directory " + std::to_string(number) +
                            ": the known ones are 1 (data), 2 (application data), 3 (application configuration), "
                            "4 (downloads) and 5 (home)",
                        ErrorKind::InvalidInput));
  }
}

}  // namespace

std::optional<PluginName> split_plugin_command(std::string_view identifier) {
  if (identifier.substr(0, kPluginPrefix.size()) != kPluginPrefix) return std::nullopt;
  std::string_view rest = identifier.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  // Both halves must be non-empty. The split is at the first bar, so further bars belong to the
  // command.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return PluginName{rest.substr(0, bar), rest.substr(bar + 1)};
}

// ---- paths ----

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string out = joined(normal_segments(path, absolute), absolute);
  // A path that cancels itself out still names the current folder: "a/.." gives "." and "a/../"
  // gives "./".
  if (out.empty()) return trailing ? "./" : ".";
  // The root already ends in its slash; adding another would give "//".
  if (trailing && out != "/") out += '/';
  return out;
}

// An absolute part does not start the path afresh: "a" and "/b" become "a//b", which normalizes to
// "a/b". With no parts, or only empty ones, the result is ".".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!all.empty()) all += '/';
    all += part;
  }
  return normalize_path(all);
}

// Works from the last part back and stops at the first absolute one. For "/a", "b", "/c", "d" it
// takes "d", then "/c", and returns "/c/d". The working folder goes in front only if no part was
// absolute. Unlike normalize_path, it drops a trailing slash.
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string all;
  bool absolute = false;
  auto prepend = [&](std::string_view part) {
    if (part.empty()) return;
    all = all.empty() ? std::string(part) : std::string(part) + "/" + all;
    // Describes the leftmost part so far, which decides whether the whole is absolute.
    absolute = part.front() == '/';
  };
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) prepend(*it);
  if (!absolute) prepend(cwd);
  std::string out = joined(normal_segments(all, absolute), absolute);
  return out.empty() ? "." : out;
}

std::string path_basename(std::string_view path, std::string_view ext) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be longer than the extension, so ".txt" with ext ".txt" stays whole instead of
  // becoming empty.
  if (!ext.empty() && name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) {
    name.remove_suffix(ext.size());
  }
  return std::string(name);
}

// Cuts at the last slash and then drops the slashes left at the end: "/a//b/" becomes "/a//b",
// then "/a/", then "/a". For "/a" nothing is left, which means the root.
std::string path_dirname(std::string_view path) {
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = path.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  return head.empty() ? "/" : std::string(head);
}

// Leading dots do not begin an extension: in ".bashrc" the last dot comes before the first other
// character, so the result is empty. "a.tar.gz" gives ".gz" and "a." gives ".".
std::string path_extname(std::string_view path) {
  const std::string name = path_basename(path);
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return "";
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot < first) return "";
  return name.substr(dot);
}

std::optional<Result<std::string>> path_command(std::string_view command, std::string_view args_json,
                                                const PathResolver& folders) {
  static constexpr std::array<std::string_view, 8> kCommands = {
      "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return std::nullopt;
  const std::string identifier = "plugin:path|" + std::string(command);
  auto args = read_args(identifier, args_json);
  if (!args) return Result<std::string>(fail(args.error()));

  if (command == "join" || command == "resolve") {
    auto parts = strings_arg(*args, identifier, "paths");
    if (!parts) return Result<std::string>(fail(parts.error()));
    if (command == "join") return json::compact_text(Json(join_paths(*parts)));
    std::error_code error;
    const auto cwd = std::filesystem::current_path(error);
    if (error) return Result<std::string>(fail(Error("the working folder is not known: " + error.message())));
    return json::compact_text(Json(resolve_paths(*parts, cwd.string())));
  }

  if (command == "resolve_directory") {
    auto directory = args->find("directory");
    if (directory == args->end() || !directory->is_number_integer()) {
      return Result<std::string>(
          fail(Error(identifier + " needs a whole number 'directory'", ErrorKind::InvalidInput)));
    }
    auto folder = base_directory(folders, directory->get<std::int64_t>());
    if (!folder) return Result<std::string>(fail(folder.error()));
    std::string sub;
    if (auto path = args->find("path"); path != args->end() && !path->is_null()) {
      if (!path->is_string()) {
        return Result<std::string>(fail(Error(identifier + " needs a string 'path'", ErrorKind::InvalidInput)));
      }
      sub = path->get<std::string>();
    }
    return json::compact_text(Json(sub.empty() ? folder->string() : join_paths({folder->string(), sub})));
  }

  auto path = string_arg(*args, identifier, "path");
  if (!path) return Result<std::string>(fail(path.error()));
  if (command == "basename") {
    std::string ext;
    if (auto it = args->find("ext"); it != args->end() && !it->is_null()) {
      if (!it->is_string()) {
        return Result<std::string>(fail(Error(identifier + " needs a string 'ext'", ErrorKind::InvalidInput)));
      }
      ext = it->get<std::string>();
    }
    return json::compact_text(Json(path_basename(*path, ext)));
  }
  if (command == "dirname") return json::compact_text(Json(path_dirname(*path)));
  if (command == "extname") return json::compact_text(Json(path_extname(*path)));
  if (command == "is_absolute") return json::compact_text(Json(!path->empty() && path->front() == '/'));
  return json::compact_text(Json(normalize_path(*path)));
}

// ---- opening addresses ----

Result<void> check_open_address(std::string_view address) {
  auto url = Url::parse(address);
  const bool allowed = url && (url->scheme() == "http" || url->scheme() == "https" || url->scheme() == "mailto" ||
                               url->scheme() == "tel");
  if (!allowed) {
    return fail(
        Error("refusing to open '" + std::string(address) + "': only http, https, mailto and tel addresses are opened",
              ErrorKind::PermissionDenied));
  }
  return {};
}

Result<std::string> address_to_open(std::string_view args_json) {
  constexpr std::string_view kIdentifier = "plugin:shell|open";
  auto args = read_args(kIdentifier, args_json);
  if (!args) return fail(args.error());
  auto path = string_arg(*args, kIdentifier, "path");
  if (!path) return fail(path.error());
  if (auto checked = check_open_address(*path); !checked) return fail(checked.error());
  // The parse succeeded in the check just above, so its result can be used directly. What is
  // returned is the parsed address written out again, not the caller's text.
  return Url::parse(*path)->to_string();
}

// ---- notifications ----

std::optional<Result<std::string>> notification_command(std::string_view command) {
  if (command == "is_permission_granted") return std::string("true");
  if (command == "request_permission" || command == "permission_state") return std::string("\"granted\"");
  static constexpr std::array<std::string_view, 13> kUnavailable = {"batch",
                                                                    "cancel",
                                                                    "check_permissions",
                                                                    "create_channel",
                                                                    "delete_channel",
                                                                    "get_active",
                                                                    "get_pending",
                                                                    "list_channels",
                                                                    "notify",
                                                                    "register_action_types",
                                                                    "register_listener",
                                                                    "remove_active",
                                                                    "show"};
  if (std::find(kUnavailable.begin(), kUnavailable.end(), command) == kUnavailable.end()) return std::nullopt;
  return Result<std::string>(
      fail(Error("plugin:notification|" + std::string(command) + " is not available on this desktop")));
}

}  // namespace dorv::shell::plugins
