#include "shell/shell_config.h"

#include <gtest/gtest.h>

#include "support/source_files.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dorv::shell {
namespace {

using dorv::testing::read_source_file;

// nested_lists(2) gives "[[]]". The callers that put it under a key of the root object get one
// level more than depth.
std::string nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ShellConfigShipped, ReadsTheShippedText) {
  const std::string text = read_source_file("resources/shell.conf.json");
  // An empty text stops the test here, before it could show up as a parse error of the reader.
  ASSERT_FALSE(text.empty());
  const auto config = read_shell_config(text);
  ASSERT_TRUE(config.ok()) << config.error().message;

  // These values are pinned to resources/shell.conf.json, so a change to that file needs the
  // matching change here.
  EXPECT_EQ(config->product_name, "Wembrick");
  EXPECT_EQ(config->identifier, "com.dorv.a14e09e");
  EXPECT_EQ(config->version, "1.0.0");
  EXPECT_EQ(config->main_binary_name, "dorv-Wembrick");
  EXPECT_TRUE(config->app.with_global_bridge);
  EXPECT_EQ(config->app.security.csp, std::nullopt);
  EXPECT_EQ(config->app.security.dev_csp, std::nullopt);
  EXPECT_TRUE(config->app.security.headers.empty());
  EXPECT_TRUE(config->app.windows.empty());
  EXPECT_EQ(config->app.tray_icon, std::nullopt);
  EXPECT_EQ(config->frontend_dist, "../dist");
  EXPECT_TRUE(config->plugins.empty());

  const BundleConfig& bundle = config->bundle;
  EXPECT_TRUE(bundle.active);
  EXPECT_EQ(bundle.icon, std::vector<std::string>{"png/Wembrick_256.ico"});
  EXPECT_EQ(bundle.resources, std::vector<std::string>{"png/Wembrick_256.ico"});
  EXPECT_EQ(bundle.targets, std::vector<std::string>{"msi"});
  EXPECT_EQ(bundle.publisher, "Solvane");
  ASSERT_TRUE(bundle.windows.has_value());
  // Only the shape is checked, 40 hexadecimal digits, so another certificate can be configured
  // without touching the test. An absent thumbprint becomes an empty text, which the digit check
  // alone would accept; the length check catches it.
  const auto thumbprint = bundle.windows->certificate_thumbprint.value_or("");
  EXPECT_EQ(thumbprint.size(), 40u);
  EXPECT_EQ(thumbprint.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos) << thumbprint;
  EXPECT_EQ(bundle.windows->digest_algorithm, "sha256");
  // Presence is enough here, as the address itself is not pinned.
  EXPECT_TRUE(bundle.windows->timestamp_url.has_value());
  EXPECT_EQ(bundle.windows->wix_language, std::vector<std::string>{"zh-CN"});
  EXPECT_EQ(bundle.windows->wix_template, "assets/main.wxs");
}

TEST(ShellConfigRead, MinimalTextGivesTheDefaults) {
  const auto config = read_shell_config(R"({"identifier": "com.example.x"})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  // The expected record is a default ShellConfig with just the identifier set, the one key whose
  // absence RefusesBadTexts reports at the root. Equality then fails if the reader leaves any
  // compared field different from its default.
  ShellConfig expected;
  expected.identifier = "com.example.x";
  EXPECT_EQ(*config, expected);
}

// Unknown keys at any depth are skipped; the same key in sibling objects or
// in successive list entries is no duplicate; 128 levels of nesting are fine.
TEST(ShellConfigRead, AcceptsWhatTheFormatAllows) {
  const std::string text = R"({
    "identifier": "x", "futureKey": {"a": 1, "b": [1, {"a": 2}]},
    "app": {"security": {"csp": null, "other": 1}, "windows": [{"label": "a"}, {"label": "b"}]},
    "bundle": {"windows": {"wix": {"x": 1}, "x": 1}, "x": 1},
    "deep": )" + nested_lists(127) +
                           "}";
  const auto config = read_shell_config(text);
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->app.windows, (std::vector<std::string>{R"({"label":"a"})", R"({"label":"b"})"}));
  EXPECT_TRUE(config->bundle.windows.has_value());
}

// Blanks between tokens go, but the keys inside a value keep the order of the input: "title" stays
// before "label" and "z" before "a". A JSON type that sorts its keys would fail here. The "é" must
// also come through as itself, not as an escape.
TEST(ShellConfigRead, KeepsDeclarationsAndSettingsAsCompactJsonInTheirOrder) {
  const auto config = read_shell_config(R"({
    "identifier": "x",
    "app": {"windows": [ { "title" : "T", "label": "main", "size": [ 1, 2 ] } ]},
    "plugins": {"shell": { "open": true }, "notification": {"z": null, "a": "é"}, "opener": 3}
  })");
  ASSERT_TRUE(config.ok()) << config.error().message;
  EXPECT_EQ(config->app.windows, std::vector<std::string>{R"({"title":"T","label":"main","size":[1,2]})"});
  // The map sorts by plugin name, so order is kept inside each setting but not between plugins. A
  // setting need not be an object: the bare number 3 is stored as the text "3".
  const std::map<std::string, std::string> plugins = {
      {"notification", R"({"z":null,"a":"é"})"}, {"opener", "3"}, {"shell", R"({"open":true})"}};
  EXPECT_EQ(config->plugins, plugins);
}

TEST(ShellConfigRead, TrayEntryTakesItsDefaults) {
  const auto config =
      read_shell_config(R"({"identifier": "x", "app": {"trayIcon": {"iconPath": "png/glimmet_512.png"}}})");
  ASSERT_TRUE(config.ok()) << config.error().message;
  TrayIconConfig expected;
  expected.icon_path = "png/glimmet_512.png";
  ASSERT_TRUE(config->app.tray_icon.has_value());
  EXPECT_EQ(*config->app.tray_icon, expected);
  EXPECT_EQ(config->app.tray_icon->id, std::nullopt);
  EXPECT_FALSE(config->app.tray_icon->icon_as_template);
  EXPECT_TRUE(config->app.tray_icon->menu_on_left_click);
  EXPECT_TRUE(config->app.tray_icon->show_menu_on_left_click);
}

TEST(ShellConfigRead, RefusesBadTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // a part of the error message
  };
  const std::vector<Case> cases = {
      {"malformed", "{\n  \"identifier\": \"x\",\n}", "parse error at line 3, column 1"},
      {"empty", "", "parse error at line 1, column 1"},
      {"trailing text", R"({"identifier": "x"} {})", "parse error at line 1, column"},
      {"root not an object", R"(["identifier"])", "the root must be an object"},
      {"missing identifier", R"({"productName": "Wembrick"})", "missing key `identifier`"},
      {"empty identifier", R"({"identifier": ""})", "`identifier` must not be empty"},
      {"identifier not a string", R"({"identifier": 1})", "`identifier` must be a string"},
      {"product name a number", R"({"identifier": "x", "productName": 5})", "`productName` must be a string"},
      {"app not an object", R"({"identifier": "x", "app": []})", "`app` must be an object"},
      {"bridge switch a text", R"({"identifier": "x", "app": {"withGlobalBridge": "true"}})",
       "`app.withGlobalBridge` must be true or false"},
      {"csp true", R"({"identifier": "x", "app": {"security": {"csp": true}}})",
       "`app.security.csp` must be a string or null"},
      {"header not a text", R"({"identifier": "x", "app": {"security": {"headers": {"X-A": 1}}}})",
       "`app.security.headers` must be an object whose values are strings"},
      {"window not an object", R"({"identifier": "x", "app": {"windows": ["main"]}})",
       "`app.windows` must be a list of objects"},
      {"tray without icon path", R"({"identifier": "x", "app": {"trayIcon": {"id": "t"}}})",
       "missing key `app.trayIcon.iconPath`"},
      {"tray menu switch a text",
       R"({"identifier": "x", "app": {"trayIcon": {"iconPath": "i", "menuOnLeftClick": "yes"}}})",
       "`app.trayIcon.menuOnLeftClick` must be true or false"},
      {"frontend folder null", R"({"identifier": "x", "build": {"frontendDist": null}})",
       "`build.frontendDist` must be a string"},
      {"bundle icon a text", R"({"identifier": "x", "bundle": {"icon": "x"}})",
       "`bundle.icon` must be a list of strings"},
      {"bundle target a number", R"({"identifier": "x", "bundle": {"targets": ["msi", 1]}})",
       "`bundle.targets` must be a list of strings"},
      {"installer language a text", R"({"identifier": "x", "bundle": {"windows": {"wix": {"language": "zh-CN"}}}})",
       "`bundle.windows.wix.language` must be a list of strings"},
      {"plugins a list", R"({"identifier": "x", "plugins": []})", "`plugins` must be an object"},
      {"duplicate at the root", R"({"identifier": "x", "identifier": "y"})", "duplicate key `identifier`"},
      {"duplicate nested", R"({"identifier": "x", "app": {"security": {"csp": null, "csp": "a"}}})",
       "duplicate key `app.security.csp`"},
      {"duplicate in a list entry", R"({"identifier": "x", "app": {"windows": [{}, {"a": 1, "a": 2}]}})",
       "duplicate key `app.windows[1].a`"},
      {"duplicate in an unknown key", R"({"identifier": "x", "future": [[0, {"k": 1, "k": 1}]]})",
       "duplicate key `future[0][1].k`"},
      {"invalid UTF-8 in a value", "{\"identifier\": \"\xC3\x28\"}", "parse error at line 1, column"},
      {"invalid UTF-8 in a key", "{\"identifier\": \"x\", \"\xFF\": 1}", "parse error at line 1, column"},
      {"129 levels", R"({"identifier": "x", "deep": )" + nested_lists(128) + "}", "nesting deeper than 128 levels"},
      {"200 levels", nested_lists(200), "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_shell_config(c.text);
    ASSERT_FALSE(config.ok());
    const std::string& message = config.error().message;
    EXPECT_TRUE(message.starts_with("invalid shell configuration: ")) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    // The message goes to a diagnostic line: the bad bytes are shown escaped.
    EXPECT_EQ(message.find_first_of("\xC3\xFF"), std::string::npos) << message;
  }
}

ShellConfig every_field_set() {
  ShellConfig config;
  config.product_name = "Wembrick";
  config.main_binary_name = "dorv-Wembrick";
  config.version = "1.0.0";
  config.identifier = "com.dorv.a14e09e";
  config.app.windows = {R"({"label":"main","size":[1,2]})", R"({"z":1,"a":"\"é"})"};
  config.app.tray_icon = TrayIconConfig{"dorv-tray", "png/glimmet_512.png", "Title", "Tip", true, false, false};
  config.app.with_global_bridge = true;
  config.app.security.csp = "default-src 'self'";
  config.app.security.dev_csp = "default-src *";
  config.app.security.headers = {{"X-Frame-Options", "DENY"}, {"X-Empty", ""}};
  config.frontend_dist = "../dist";
  config.bundle.active = true;
  config.bundle.icon = {"a.ico", "b.png"};
  config.bundle.resources = {"a.ico"};
  config.bundle.targets = {"msi", "nsis"};
  config.bundle.publisher = "Solvane";
  config.bundle.windows = BundleWindowsConfig{"0123456789abcdef0123456789abcdef01234567",
                                              "sha256",
                                              "http://ts.example.com",
                                              {"zh-CN", "en-US"},
                                              "assets/main.wxs"};
  config.plugins = {
      {"notification", R"({"b":[true,null],"a":1.5})"}, {"shell", R"({"open":true})"}, {"opener", "\"x\""}};
  return config;
}

TEST(ShellConfigWrite, RoundTrips) {
  ShellConfig minimal;
  minimal.identifier = "x";
  ShellConfig tray_only = minimal;
  tray_only.app.tray_icon = TrayIconConfig{};
  // The reader refuses a tray entry without an icon path, so this is the smallest tray record that
  // can make the round trip.
  tray_only.app.tray_icon->icon_path = "i.png";
  ShellConfig empty_installer = minimal;
  // An installer section that is present but holds nothing must come back as a filled optional,
  // not as an absent one.
  empty_installer.bundle.windows = BundleWindowsConfig{};
  const std::string shipped = read_source_file("resources/shell.conf.json");
  const auto shipped_config = read_shell_config(shipped);
  ASSERT_TRUE(shipped_config.ok()) << shipped_config.error().message;

  for (const ShellConfig& config : {every_field_set(), minimal, tray_only, empty_installer, *shipped_config}) {
    const std::string text = shell_config_to_json(config);
    SCOPED_TRACE(text);
    const auto back = read_shell_config(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, config);
    // Writing the record again must give the same text, so the output may depend only on the
    // record's values.
    EXPECT_EQ(shell_config_to_json(*back), text);
  }
}

// These values could not have come from the reader, so the record is not expected to come back
// equal. The writer must still give valid JSON: the broken byte becomes U+FFFD, the three bytes EF
// BF BD, text that is not JSON is stored as a JSON string, and spaced JSON is made compact.
TEST(ShellConfigWrite, RecordsTheReaderCannotGiveStillWriteJson) {
  ShellConfig config;
  config.identifier = "x";
  config.product_name = "bad \xFF byte";
  config.plugins = {{"shell", "not json"}, {"spaced", "{ \"a\" : 1 }"}};
  const std::string text = shell_config_to_json(config);
  const auto back = read_shell_config(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->product_name, "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(back->plugins.at("shell"), "\"not json\"");
  EXPECT_EQ(back->plugins.at("spaced"), R"({"a":1})");
}

}  // namespace
}  // namespace dorv::shell
