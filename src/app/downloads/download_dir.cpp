#include "app/downloads/download_dir.h"

#include <system_error>

#include "app/config/multi_window_state.h"

namespace dorv {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }
bool starts_with_drive(std::string_view text) { return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'; }

// The component up to the next separator, and how far it reaches.
std::size_t component_end(std::string_view path, std::size_t from, bool backslash_only) {
  while (from < path.size() && !(backslash_only ? path[from] == '\\' : is_windows_separator(path[from]))) ++from;
  return from;
}

// Rooted for `style`: what the rest after "~/" may not be.
bool rest_is_rooted(std::string_view rest, PathStyle style) {
  if (rest.empty()) return false;
  if (rest[0] == '/' || rest[0] == '\\' || starts_with_drive(rest)) return true;
  if (style == PathStyle::Windows) {
    const WindowsPathForm form = classify_windows_path(rest);
    return form.has_root || form.prefix != WindowsPrefix::None;
  }
  return false;
}

bool is_absolute(std::string_view path, PathStyle style) {
  if (style == PathStyle::Windows) return is_absolute_windows_path(path);
  return !path.empty() && path[0] == '/';
}

}  // namespace

WindowsPathForm classify_windows_path(std::string_view path) {
  WindowsPathForm form;
  if (path.substr(0, 4) == "\\\\?\\") {
    const std::string_view rest = path.substr(4);
    if (rest.substr(0, 4) == "UNC\\") {
      const std::size_t server_end = component_end(path, 8, true);
      const std::size_t share_end = component_end(path, server_end < path.size() ? server_end + 1 : server_end, true);
      form.prefix = WindowsPrefix::VerbatimUnc;
      form.prefix_length = share_end;
    } else if (starts_with_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
      form.prefix = WindowsPrefix::VerbatimDisk;
      form.prefix_length = 6;
    } else {
      form.prefix = WindowsPrefix::Verbatim;
      form.prefix_length = component_end(path, 4, true);
    }
    form.has_root = true;
    return form;
  }
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    if (path.size() >= 4 && path[2] == '.' && is_windows_separator(path[3])) {
      form.prefix = WindowsPrefix::Device;
      form.prefix_length = component_end(path, 4, false);
      form.has_root = true;
      return form;
    }
    const std::size_t server_end = component_end(path, 2, false);
    const std::size_t share_start = server_end < path.size() ? server_end + 1 : server_end;
    const std::size_t share_end = component_end(path, share_start, false);
    if (server_end > 2 && share_end > share_start) {
      form.prefix = WindowsPrefix::Unc;
      form.prefix_length = share_end;
      form.has_root = true;
      return form;
    }
    // Two separators without a server and a share: a plain rooted path.
    form.has_root = true;
    return form;
  }
  if (starts_with_drive(path)) {
    form.prefix = WindowsPrefix::Disk;
    form.prefix_length = 2;
    form.has_root = path.size() > 2 && is_windows_separator(path[2]);
    return form;
  }
  form.has_root = !path.empty() && is_windows_separator(path[0]);
  return form;
}

bool is_absolute_windows_path(std::string_view path) {
  const WindowsPathForm form = classify_windows_path(path);
  return form.prefix != WindowsPrefix::None && form.has_root;
}

Result<DownloadDirSetting> parse_download_dir_setting(std::string_view setting, PathStyle style) {
  if (setting.empty()) return DownloadDirSetting{DownloadDirSetting::Kind::Downloads, {}};
  // Only the forward slash introduces the home form; "~\x" is a relative text.
  if (setting == "~" || setting.substr(0, 2) == "~/") {
    const std::string_view rest = setting.size() > 2 ? setting.substr(2) : std::string_view{};
    if (rest_is_rooted(rest, style)) return fail(std::string(kHomeRestNotRelative));
    if (rest.find('\0') != std::string_view::npos) return fail(std::string(kDownloadDirNotAbsolute));
    return DownloadDirSetting{DownloadDirSetting::Kind::Home, std::string(rest)};
  }
  if (!is_absolute(setting, style) || setting.find('\0') != std::string_view::npos) {
    return fail(std::string(kDownloadDirNotAbsolute));
  }
  return DownloadDirSetting{DownloadDirSetting::Kind::Folder, std::string(setting)};
}

Result<std::filesystem::path> locate_download_dir(std::string_view setting, const shell::PathResolver& paths) {
  auto parsed = parse_download_dir_setting(setting, kNativePathStyle);
  if (!parsed) return fail(parsed.error());
  switch (parsed->kind) {
    case DownloadDirSetting::Kind::Downloads: return paths.download_dir();
    case DownloadDirSetting::Kind::Home: {
      auto home = paths.home_dir();
      if (!home) return home;
      // ".." components stay as written: "~/../Shared" names a sibling of
      // the home folder, as the build's configuration asks.
      std::filesystem::path folder = parsed->path.empty() ? *home : *home / parsed->path;
      if (!is_absolute(folder.native(), kNativePathStyle)) return fail(std::string(kDownloadDirNotAbsolute));
      return folder;
    }
    case DownloadDirSetting::Kind::Folder: break;
  }
  return std::filesystem::path(parsed->path);
}

Result<std::filesystem::path> create_download_dir(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // create_directories accepts an existing folder; anything else there
  // (a file, a dangling link) is refused.
  if (!error && !std::filesystem::is_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    return fail("Cannot create download directory " + folder.string() + ": " + error.message());
  }
  return folder;
}

Result<std::filesystem::path> resolve_download_dir(shell::App& app) {
  const auto state = app.state<MultiWindowState>();
  if (!state) return fail(std::string(kMissingDownloadConfig));
  auto folder = locate_download_dir(state->dorv_config.download_dir, app.path());
  if (!folder) return folder;
  return create_download_dir(*folder);
}

}  // namespace dorv
