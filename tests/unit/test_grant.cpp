#include <gtest/gtest.h>

#include "shell/grant.h"

namespace dorv::shell {
namespace {

constexpr std::string_view kMain[] = {"dorv"};
constexpr std::string_view kExtraView[] = {"dorv-[0-9]*"};
constexpr std::string_view kBadGlob[] = {"dorv-[0-9"};

// Local and remote "https://*.*" for the window "dorv": the shape of every
// entry pair the build grants.
const embedded::GrantEntry kPair[] = {
    {true, "", kMain, {}},
    {false, "https://*.*", kMain, {}},
};
const embedded::GrantEntry kByWebview[] = {{false, "https://*.*", {}, kExtraView}};
const embedded::GrantCommand kCommands[] = {
    {"plugin:window|start_dragging", kPair},
    {"plugin:shell|open", kPair},
    {"plugin:webview|by_view", kByWebview},
};

PermissionGrant test_grant() {
  auto grant = compile_grant(kCommands);
  EXPECT_TRUE(grant.ok());
  return std::move(*grant);
}

struct Case {
  const char* command;
  const char* window;
  const char* webview;
  const char* url;
  bool allowed;
};

TEST(PermissionTest, DecidesByCommandWindowAndPage) {
  const auto grant = test_grant();
  const Case cases[] = {
      // the main window on a dotted https host, any path, query or port
      {"plugin:window|start_dragging", "dorv", "dorv", "https://games.example.com/play?x=1#top", true},
      {"plugin:window|start_dragging", "dorv", "dorv", "https://127.0.0.1:8443/", true},
      // also where the address holds escapes the URL standard keeps as written
      {"plugin:window|start_dragging", "dorv", "dorv", "https://games.example.com/play%zz?q=100%#a%", true},
      // extra and pop-up windows are not granted
      {"plugin:window|start_dragging", "dorv-1", "dorv-1", "https://games.example.com/", false},
      {"plugin:window|start_dragging", "dorv-12", "dorv-12", "dorv://localhost/index.html", false},
      // http, a host without a dot, and unparsable frames are not remote matches
      {"plugin:shell|open", "dorv", "dorv", "http://games.example.com/", false},
      {"plugin:shell|open", "dorv", "dorv", "https://localhost/", false},
      {"plugin:shell|open", "dorv", "dorv", "about:blank", false},
      {"plugin:shell|open", "dorv", "dorv", "", false},
      // a page served from the asset table is local
      {"plugin:shell|open", "dorv", "dorv", "dorv://localhost/index.html", true},
      // commands outside the grant
      {"plugin:opener|open_url", "dorv", "dorv", "https://games.example.com/", false},
      {"plugin:window|START_DRAGGING", "dorv", "dorv", "https://games.example.com/", false},
      // a web-view label pattern alone can select an entry
      {"plugin:webview|by_view", "other", "dorv-3", "https://a.example/", true},
      {"plugin:webview|by_view", "dorv", "dorv", "https://a.example/", false},
      // application commands are not under the grant: every window, every page
      {"download_file", "dorv-7", "dorv-7", "http://localhost/", true},
      {"set_zoom", "anything", "", "", true},
      {"plugin", "dorv-1", "dorv-1", "", true},
  };
  for (const auto& c : cases) {
    const auto result = check_command(grant, c.command, {c.window, c.webview, c.url});
    EXPECT_EQ(result.ok(), c.allowed) << c.command << " from " << c.window << " at " << c.url;
    if (!c.allowed && !result.ok()) {
      EXPECT_EQ(result.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(PermissionTest, DeniedCommandsAreRefusedFirst) {
  auto grant = test_grant();
  grant.denied_commands["plugin:shell|open"] = {};
  const auto result = check_command(grant, "plugin:shell|open", {"dorv", "dorv", "dorv://localhost/"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Command plugin:shell|open not allowed by ACL");
}

TEST(PermissionTest, ApplicationCommandsUnderTheGrantAreLookedUp) {
  auto grant = test_grant();
  grant.app_commands_under_grant = true;
  EXPECT_FALSE(check_command(grant, "download_file", {"dorv", "dorv", "https://a.example/"}).ok());
}

TEST(PermissionTest, PatternsThatDoNotCompileFailTheGrant) {
  const embedded::GrantEntry bad_window[] = {{true, "", std::span<const std::string_view>(kBadGlob), {}}};
  const embedded::GrantCommand commands[] = {{"plugin:x|y", bad_window}};
  EXPECT_FALSE(compile_grant(commands).ok());
  const embedded::GrantEntry bad_url[] = {{false, "no scheme here", kMain, {}}};
  const embedded::GrantCommand commands2[] = {{"plugin:x|y", bad_url}};
  EXPECT_FALSE(compile_grant(commands2).ok());
}

}  // namespace
}  // namespace dorv::shell
