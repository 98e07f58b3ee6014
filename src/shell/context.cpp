#include "shell/context.h"

namespace dorv::shell {

AssetTable embedded_asset_table() { return AssetTable(embedded::kFrontendAssets); }

Result<AppContext> create_generated_context(AssetTable assets) {
  AppContext context;

  auto config = read_shell_config(embedded::kCompiledShellConfig);
  if (!config) return fail("compiled shell configuration: " + config.error().message);
  context.config = std::move(*config);

  const std::string version_text = context.config.version.value_or("");
  auto version = SemVer::parse(version_text);
  if (!version) return fail(version.error());
  context.package_info =
      PackageInfo{context.config.product_name.value_or(""), std::move(*version), std::string(embedded::kPackageAuthors),
                  std::string(embedded::kPackageDescription), std::string(embedded::kPackageName)};

  for (const auto& manifest : embedded::kPermissionManifests) {
    context.authority.manifests.emplace(std::string(manifest.name), &manifest);
  }

  auto grant = compile_grant(embedded::kGrant);
  if (!grant) return fail(grant.error());
  context.authority.grant = std::move(*grant);
  context.authority.app_commands_under_grant = context.authority.grant.app_commands_under_grant;

  context.assets = std::move(assets);
  context.default_window_icon = embedded::kDefaultWindowIcon;
  context.default_window_icon_sizes.assign(embedded::kDefaultWindowIconSizes.begin(),
                                           embedded::kDefaultWindowIconSizes.end());
  // The core script first: the facilities' scripts install into its global.
  context.api_scripts = {{"core", embedded::kApiScript_core},
                         {"global-shortcut", embedded::kApiScript_global_shortcut},
                         {"http", embedded::kApiScript_http},
                         {"notification", embedded::kApiScript_notification},
                         {"opener", embedded::kApiScript_opener},
                         {"shell", embedded::kApiScript_shell},
                         {"window-state", embedded::kApiScript_window_state}};
  context.tray_icon = embedded::kTrayIcon;
  return context;
}

std::optional<embedded::Image> default_window_icon(const AppContext& context) { return context.default_window_icon; }

}  // namespace dorv::shell
