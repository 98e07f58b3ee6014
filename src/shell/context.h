// The application context the shell runs on: everything the build produced
// (configuration, package information, icons, assets, permission grant),
// assembled once at start-up from constant data.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/embedded.h"
#include "shell/grant.h"
#include "shell/semver.h"
#include "shell/shell_config.h"

namespace dorv::shell {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The shell's permission data: the grant and the facilities' manifests,
// keyed by name. Read-only once built, so calls from any thread may share it.
struct PermissionAuthority {
  PermissionGrant grant;
  std::map<std::string, const embedded::PermissionManifest*, std::less<>> manifests;
  bool app_commands_under_grant = false;
};

// A page-side API script of the shell or of one of its facilities: its name
// and its source, in the program's constant data.
struct ApiScript {
  std::string_view name;
  std::string_view source;
};

struct AppContext {
  ShellConfig config;  // the compiled copy
  PackageInfo package_info;
  std::optional<embedded::Image> default_window_icon;
  // Every size of the default window icon's file, that icon among them, for
  // the desktop to choose from; empty when only the one is known.
  std::vector<embedded::Image> default_window_icon_sizes;
  std::optional<embedded::Image> tray_icon;
  std::optional<embedded::Image> app_icon;
  AssetTable assets;
  PermissionAuthority authority;
  // The shell's core API, then the scripts of the facilities for global
  // shortcuts, HTTP fetch, notifications, opener, shell and window-state.
  // When `config.app.with_global_bridge` is on, the backend adds to every web
  // view those whose commands it serves.
  std::vector<ApiScript> api_scripts;
};

// Builds the context from the build's constant data and the given assets
// (the embedded table at start-up). Fails only for a version, window label
// pattern or URL pattern that does not compile.
Result<AppContext> create_generated_context(AssetTable assets);

// The build's own asset table.
AssetTable embedded_asset_table();

// The default window icon: the pixels are shared, not copied.
std::optional<embedded::Image> default_window_icon(const AppContext& context);

}  // namespace dorv::shell
