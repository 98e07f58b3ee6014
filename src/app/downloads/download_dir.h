// The download folder: where both download paths save their files, taken from
// the build's `download_dir` setting and created on demand.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

inline constexpr std::string_view kMissingDownloadConfig = "Missing app download configuration";
inline constexpr std::string_view kHomeRestNotRelative =
    "Download directory after ~/ must be relative to the home directory";
inline constexpr std::string_view kDownloadDirNotAbsolute = "Download directory must be an absolute path or ~/path";

// Which path rules a setting is read with: this platform's, or Windows' (for
// a Windows backend; the rules differ in what counts as absolute).
enum class PathStyle { Posix, Windows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// What a `download_dir` setting asks for, before any folder is looked up.
struct DownloadDirSetting {
  enum class Kind {
    Downloads,  // empty setting: the user's Downloads folder
    Home,       // "~" or "~/" + rest: the home folder joined with `path`
    Folder,     // an absolute folder, `path` itself
  };
  Kind kind = Kind::Downloads;
  // Home: the rest after "~/" (empty for "~"). Folder: the setting.
  std::string path;
};

// Classifies a setting. Fails with kHomeRestNotRelative when the rest after
// "~/" is rooted or begins with a drive designator, and with
// kDownloadDirNotAbsolute when any other non-empty setting is not absolute
// for `style` or holds a NUL character.
Result<DownloadDirSetting> parse_download_dir_setting(std::string_view setting, PathStyle style);

// The folder a setting names, from the resolver's folders; touches no disk.
// The resolver's own error text passes through when it cannot give a folder.
Result<std::filesystem::path> locate_download_dir(std::string_view setting, const shell::PathResolver& paths);

// Creates `folder` with every missing parent (an existing folder is fine, an
// existing file is not): "Cannot create download directory {}: {}".
Result<std::filesystem::path> create_download_dir(const std::filesystem::path& folder);

// The download folder of the running application: the `download_dir` of the
// managed MultiWindowState, located and created.
Result<std::filesystem::path> resolve_download_dir(shell::App& app);

// ---- Windows path forms ----

// The prefix a Windows path begins with. Either separator works except in
// the verbatim forms, which take "\\?\" literally.
enum class WindowsPrefix {
  None,
  Disk,          // C:
  Unc,           // \\server\share (both named; "\\server" alone has no prefix)
  Device,        // \\.\name
  Verbatim,      // \\?\name
  VerbatimUnc,   // \\?\UNC\server\share
  VerbatimDisk,  // \\?\C:
};

struct WindowsPathForm {
  WindowsPrefix prefix = WindowsPrefix::None;
  // Length of the prefix in bytes.
  std::size_t prefix_length = 0;
  // A separator follows the prefix, or the prefix implies one (every form
  // but a bare drive letter).
  bool has_root = false;
};

WindowsPathForm classify_windows_path(std::string_view path);

// Absolute in the Windows sense: a drive letter followed by a separator, a
// UNC path naming a server and a share, or a device or verbatim path.
bool is_absolute_windows_path(std::string_view path);

}  // namespace dorv
