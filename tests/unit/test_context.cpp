// The application context over the data this build generated from resources/.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/context.h"
#include "shell/image_decode.h"
#include "shell/labels.h"
#include "support/source_files.h"

namespace dorv::shell {
namespace {

using dorv::testing::read_source_file;

// Builds the context on the first call and keeps it in a function-local static, so the tests in
// this process share one const instance. The lambda returns a value, so it uses EXPECT_TRUE;
// gtest's ASSERT macros only compile in functions returning void.
const AppContext& context() {
  static const AppContext ctx = [] {
    auto created = create_generated_context(embedded_asset_table());
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().message);
    return std::move(*created);
  }();
  return ctx;
}

TEST(GeneratedContext, CompiledConfigurationAddsTheTrayAndDropsPackaging) {
  const ShellConfig& c = context().config;
  EXPECT_EQ(c.product_name, "Wembrick");
  EXPECT_EQ(c.main_binary_name, "dorv-Wembrick");
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, "com.dorv.a14e09e");
  EXPECT_TRUE(c.app.with_global_bridge);
  EXPECT_FALSE(c.app.security.csp.has_value());
  EXPECT_FALSE(c.app.security.dev_csp.has_value());
  EXPECT_TRUE(c.app.security.headers.empty());
  EXPECT_EQ(c.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icon, std::vector<std::string>{"png/Wembrick_256.ico"});
  EXPECT_FALSE(c.bundle.publisher.has_value());
  EXPECT_TRUE(c.bundle.targets.empty());
  EXPECT_TRUE(c.bundle.resources.empty());
  EXPECT_FALSE(c.bundle.windows.has_value());
  EXPECT_TRUE(c.plugins.empty());

  ASSERT_TRUE(c.app.tray_icon.has_value());
  const TrayIconConfig& tray = *c.app.tray_icon;
  EXPECT_EQ(tray.id, kDeclaredTrayId);
  EXPECT_EQ(tray.icon_path, "png/glimmet_512.png");
  EXPECT_FALSE(tray.title.has_value());
  EXPECT_FALSE(tray.tooltip.has_value());
  EXPECT_FALSE(tray.icon_as_template);
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.show_menu_on_left_click);
}

// First compares the embedded text with the resource file byte for byte, then parses it. Name,
// identifier and version must agree with the built context.
TEST(GeneratedContext, ShippedTextIsEmbeddedUnchangedAndHasNoTray) {
  EXPECT_EQ(embedded::kShellConfigText, read_source_file("resources/shell.conf.json"));
  auto text = read_shell_config(embedded::kShellConfigText);
  ASSERT_TRUE(text.ok());
  EXPECT_FALSE(text->app.tray_icon.has_value());
  EXPECT_EQ(text->product_name, context().config.product_name);
  EXPECT_EQ(text->identifier, context().config.identifier);
  EXPECT_EQ(text->version, context().config.version);
  EXPECT_EQ(text->bundle.publisher, "Solvane");
}

TEST(GeneratedContext, PackageInformation) {
  const PackageInfo& p = context().package_info;
  EXPECT_EQ(p.name, "Wembrick");
  EXPECT_EQ(p.version, SemVer::parse("1.0.0").value());
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 0u);
  EXPECT_EQ(p.version.patch, 0u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "Solvane");
  EXPECT_FALSE(p.description.empty());
  EXPECT_EQ(p.package_name, "dorv");
}

// Counts pixels whose alpha is 255. Alpha is the fourth byte of each RGBA pixel, so the index
// starts at 3 and steps by 4: an 8-byte string is sampled at 3 and 7. The cast matters because
// plain char may be signed, and byte 0xFF would then read as -1 and never equal 255. Empty input
// gives 0.
std::size_t opaque_pixels(std::string_view rgba) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) n += static_cast<unsigned char>(rgba[i]) == 255;
  return n;
}

TEST(GeneratedContext, IconsAreDecodedPixelsOfTheIconFiles) {
  auto icon = default_window_icon(context());
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  EXPECT_EQ(icon->rgba.size(), 262144u);
  EXPECT_EQ(opaque_pixels(icon->rgba), 256u * 256u);
  // Shared with the constant data, not copied.
  EXPECT_EQ(icon->rgba.data(), embedded::kDefaultWindowIcon.rgba.data());

  const std::string ico = read_source_file("resources/png/Wembrick_256.ico");
  auto decoded = decode_ico_first(ico);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded->rgba == icon->rgba);
  // Seven sizes, 256 (written as 0) down to 16.
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  EXPECT_EQ(static_cast<unsigned char>(ico[4]), 7);
  const int sizes[] = {0, 128, 64, 48, 32, 24, 16};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<unsigned char>(ico[6 + 16 * i]), sizes[i]) << i;
  // Every size is there for the desktop to choose from, the default icon's
  // pixels among them, not a second copy.
  auto all = decode_ico_images(ico);
  ASSERT_TRUE(all.ok()) << all.error().message;
  const auto& listed = context().default_window_icon_sizes;
  ASSERT_EQ(listed.size(), 7u);
  EXPECT_EQ(listed[0].rgba.data(), icon->rgba.data());
  for (int i = 0; i < 7; ++i) {
    const std::uint32_t side = i == 0 ? 256 : static_cast<std::uint32_t>(sizes[i]);
    EXPECT_EQ(listed[i].width, side) << i;
    EXPECT_EQ(listed[i].height, side) << i;
    EXPECT_TRUE(listed[i].rgba == (*all)[i].rgba) << i;
  }

  ASSERT_TRUE(context().tray_icon.has_value());
  const auto& tray = *context().tray_icon;
  EXPECT_EQ(tray.width, 512u);
  EXPECT_EQ(tray.height, 512u);
  EXPECT_EQ(tray.rgba.size(), 1048576u);
  EXPECT_LT(opaque_pixels(tray.rgba), 512u * 512u);
  auto tray_decoded = decode_png(read_source_file("resources/png/glimmet_512.png"));
  ASSERT_TRUE(tray_decoded.ok());
  EXPECT_TRUE(tray_decoded->rgba == tray.rgba);

  EXPECT_FALSE(context().app_icon.has_value());
}

// Returns the hash as a quoted CSP source, 'sha256-<base64>'. The base64 is taken over the 32 raw
// digest bytes, not over their hex form, which would give a different string.
std::string sha256_hash(const std::string& content) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(content.data()), static_cast<gssize>(content.size()));
  guint8 digest[32];
  // In and out parameter: it must hold the buffer's capacity before the call, and holds the number
  // of bytes written afterwards.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + b64 + "'";
  // g_base64_encode hands ownership to the caller; the text has already been copied into out.
  g_free(b64);
  return out;
}

// Walks the folder on disk to collect the expected keys and script hashes, checking each file's
// content on the way. The set comparison afterwards also catches table keys that have no file
// behind them.
TEST(GeneratedContext, AssetsHoldTheFrontendFolder) {
  const AssetTable& assets = context().assets;
  const std::string dist = std::string(DORV_SOURCE_DIR) + "/resources/dist";
  std::set<std::string> expected_keys;
  std::set<std::string> expected_hashes;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Keys are rooted at the folder, so dist/cli.js becomes "/cli.js". generic_string gives
    // forward slashes on every platform.
    const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    expected_keys.insert(key);
    const std::string content = read_source_file("resources/dist" + key);
    EXPECT_EQ(assets.get(key), content) << key;
    // The stored form must be strictly smaller than the content, so an empty file added to the
    // folder would fail here.
    EXPECT_LT(assets.stored(key)->size(), content.size()) << key;
    if (entry.path().extension() == ".js") expected_hashes.insert(sha256_hash(content));
  }
  const auto keys = assets.keys();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), expected_keys);
  EXPECT_TRUE(expected_keys.count("/cli.js"));
  EXPECT_FALSE(assets.get("/index.html").has_value());

  const auto hashes = assets.global_script_hashes();
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected_hashes);
  for (const auto& h : hashes) {
    // 8 characters of prefix, 44 of base64 for 32 bytes, and the closing quote make 53.
    EXPECT_EQ(h.size(), 53u);
    // 32 bytes leave two over after ten groups of three, so the base64 ends in exactly one '=' and
    // the last two characters are that and the quote.
    EXPECT_TRUE(h.substr(0, 8) == "'sha256-" && h.substr(51) == "='");
  }
  // This page adds no hashes beyond the global ones.
  EXPECT_EQ(assets.hashes_for_page("/cli.js").size(), hashes.size());
}

TEST(GeneratedContext, GrantHasTheBuildsEntries) {
  const PermissionGrant& grant = context().authority.grant;
  const std::vector<std::string> doubled = {
      "plugin:notification|get_active", "plugin:notification|is_permission_granted", "plugin:notification|notify",
      "plugin:notification|register_action_types", "plugin:notification|register_listener"};
  std::vector<std::string> expected;
  for (const char* c : {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission", "show"}) {
    expected.push_back(std::string("plugin:notification|") + c);
  }
  for (const char* c :
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}) {
    expected.push_back(std::string("plugin:path|") + c);
  }
  expected.push_back("plugin:shell|open");
  expected.push_back("plugin:webview|internal_toggle_devtools");
  for (const char* c : {"close", "is_fullscreen", "maximize", "minimize", "set_fullscreen", "set_resizable",
                        "start_dragging", "theme", "toggle_maximize"}) {
    expected.push_back(std::string("plugin:window|") + c);
  }
  std::sort(expected.begin(), expected.end());

  std::vector<std::string> identifiers;
  for (const auto& [identifier, entries] : grant.allowed_commands) {
    identifiers.push_back(identifier);
    const bool twice = std::find(doubled.begin(), doubled.end(), identifier) != doubled.end();
    ASSERT_EQ(entries.size(), twice ? 4u : 2u) << identifier;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const GrantEntry& e = entries[i];
      EXPECT_EQ(e.context, i % 2 == 0 ? GrantEntry::Context::Local : GrantEntry::Context::Remote) << identifier;
      EXPECT_EQ(e.remote.has_value(), i % 2 == 1);
      if (e.remote) {
        EXPECT_EQ(e.remote->text(), "https://*.*");
      }
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0].text(), kMainWindowLabel);
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope.has_value());
    }
  }
  EXPECT_EQ(identifiers, expected);
  EXPECT_EQ(identifiers.size(), 35u);
  EXPECT_EQ(grant.entry_count(), 80u);
  EXPECT_TRUE(grant.denied_commands.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  EXPECT_TRUE(grant.global_scopes.empty());
  EXPECT_FALSE(context().authority.app_commands_under_grant);

  // The page script's own uses, from the main window and from an extra one.
  const CallOrigin main{"dorv", "dorv", "https://games.example.com/game/wembrick"};
  const CallOrigin extra{"dorv-1", "dorv-1", "https://games.example.com/game/wembrick"};
  for (const char* command : {"plugin:shell|open", "plugin:window|start_dragging", "plugin:window|is_fullscreen",
                              "plugin:window|set_fullscreen"}) {
    EXPECT_TRUE(check_command(grant, command, main).ok()) << command;
    EXPECT_FALSE(check_command(grant, command, extra).ok()) << command;
  }
  EXPECT_FALSE(check_command(grant, "plugin:opener|open_url", main).ok());
}

TEST(GeneratedContext, SevenPageSideApiScriptsCoreFirst) {
  std::vector<std::string> names;
  for (const auto& script : context().api_scripts) {
    names.push_back(std::string(script.name));
    EXPECT_FALSE(script.source.empty()) << script.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"core", "global-shortcut", "http", "notification", "opener", "shell",
                                             "window-state"}));
}

TEST(GeneratedContext, SeventeenPermissionManifests) {
  std::vector<std::string> names;
  for (const auto& [name, manifest] : context().authority.manifests) names.push_back(name);
  const std::vector<std::string> expected = {
      "core",           "core:app",  "core:event",   "core:image",  "core:menu",       "core:path",
      "core:resources", "core:tray", "core:webview", "core:window", "global-shortcut", "http",
      "notification",   "oauth",     "opener",       "shell",       "window-state"};
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace dorv::shell
