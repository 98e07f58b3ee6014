// The page-side bridge's pure parts: where a page's call goes, the shell's
// path commands, and the rule for opening addresses with the system.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins.h"
#include "shell/router.h"

namespace dorv::shell {
namespace {

// A window that knows only its label; every operation fails.
class LabelOnlyWindow final : public WebviewWindow {
 public:
  // The label is all the router tests need from the window.
  explicit LabelOnlyWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  AppHandle app() const override { return nullptr; }
  Result<void> show() override { return no(); }
  Result<void> hide() override { return no(); }
  Result<void> minimize() override { return no(); }
  Result<void> set_focus() override { return no(); }
  Result<bool> is_visible() override { return fail("no"); }
  Result<void> set_title(const std::string&) override { return no(); }
  Result<void> set_icon(const embedded::Image&) override { return no(); }
  Result<void> set_taskbar_icon(const embedded::Image&) override { return no(); }
  Result<void> close() override { return no(); }
  Result<bool> is_fullscreen() override { return fail("no"); }
  Result<void> set_fullscreen(bool) override { return no(); }
  // The top page is the app's own: a subframe must not borrow it.
  Result<Url> url() override { return Url::parse("dorv://localhost/index.html"); }
  Result<void> eval(const std::string&) override { return no(); }
  Result<void> set_zoom(double) override { return no(); }
  Result<void> reload() override { return no(); }
  Result<void> with_webview(std::function<void(NativeWebview&)>) override { return no(); }
  Result<void> set_theme(Theme) override { return no(); }
  Result<void> set_badge_count(std::optional<std::int64_t>) override { return no(); }
  Result<std::vector<Cookie>> cookies_for_url(const Url&) override { return fail("no"); }

 private:
  // Shared by the operations that return no value; the others call fail() themselves because their
  // result types differ.
  static Result<void> no() { return fail("no"); }
  std::string label_;
};

// The build's shape of grant for two commands: local, then "https://*.*",
// for the window "dorv".
const std::string_view kWindows[] = {"dorv"};
// Both entries are limited to kWindows, so no other label can pass, whatever page it shows.
const embedded::GrantEntry kEntries[] = {{true, "", kWindows, {}}, {false, "https://*.*", kWindows, {}}};
const embedded::GrantCommand kCommands[] = {{"plugin:shell|open", kEntries}, {"plugin:window|is_fullscreen", kEntries}};

// Compiles the grant anew for each routed call. A failure is noted with EXPECT because a function
// that returns a value can't use ASSERT.
PermissionGrant test_grant() {
  auto grant = compile_grant(kCommands);
  EXPECT_TRUE(grant.ok());
  return std::move(*grant);
}

struct Routed {
  // A list and not a single text, so that a missing or second answer would show.
  std::vector<std::string> answers;  // "ok:<json>" or "error:<text>"
  std::vector<std::string> reached;  // "plugin:<command>" or "app:<command>"
  // The last request handed to a handler; it keeps its defaults when the call was refused.
  InvokeRequest seen;
};

// Routes one call with handlers that record what reached them and answer
// `true`, or return `known` without answering.
Routed route(const std::string& command, const std::string& label, const std::string& frame_origin, bool known = true,
             bool with_app_handler = true) {
  Routed routed;
  InvokeRequest request{command, R"({"a":1})", std::make_shared<LabelOnlyWindow>(label), frame_origin,
                        frame_origin.empty()};
  auto record = [&routed, known](const char* kind) {
    return [&routed, known, kind](const InvokeRequest& r, InvokeResponder respond) {
      routed.reached.push_back(std::string(kind) + ":" + r.command);
      routed.seen = r;
      if (known) respond(std::string("true"));
      return known;
    };
  };
  InvokeHandler app = with_app_handler ? InvokeHandler(record("app")) : InvokeHandler();
  route_invoke(request, test_grant(), record("plugin"), app, [&routed](Result<std::string> result) {
    routed.answers.push_back(result ? "ok:" + *result : "error:" + result.error().message);
  });
  return routed;
}

TEST(BridgeRouter, PluginCommandsAreTestedAgainstTheCallersLabelAndFrame) {
  struct Case {
    const char* command;
    const char* label;
    const char* frame_origin;
    const char* answer;
  };
  const std::string refused = "error:Command plugin:window|is_fullscreen not allowed by ACL";
  for (const auto& c : std::vector<Case>{
           {"plugin:window|is_fullscreen", "dorv", "dorv://localhost/index.html", "ok:true"},
           {"plugin:window|is_fullscreen", "dorv", "https://play.example.com/game?x=1", "ok:true"},
           {"plugin:window|is_fullscreen", "dorv-1", "dorv://localhost/index.html", refused.c_str()},
           {"plugin:window|is_fullscreen", "dorv", "http://play.example.com/", refused.c_str()},
           {"plugin:window|is_fullscreen", "dorv", "https://localhost/", refused.c_str()},
           // A subframe's own address decides, whatever the top page is.
           {"plugin:window|is_fullscreen", "dorv", "about:srcdoc", refused.c_str()},
           {"plugin:window|is_fullscreen", "dorv", "", refused.c_str()},
           // The calling document's origin, as the backend gives it.
           {"plugin:window|is_fullscreen", "dorv", "dorv://localhost", "ok:true"},
           {"plugin:window|is_fullscreen", "dorv", "https://play.example.com", "ok:true"},
           {"plugin:window|is_fullscreen", "dorv", "http://127.0.0.1:8080", refused.c_str()},
           {"plugin:window|is_fullscreen", "dorv", "null", refused.c_str()},
           {"plugin:opener|open_url", "dorv", "dorv://localhost/index.html",
            "error:Command plugin:opener|open_url not allowed by ACL"},
       }) {
    auto routed = route(c.command, c.label, c.frame_origin);
    EXPECT_EQ(routed.answers, std::vector<std::string>{c.answer}) << c.label << " " << c.frame_origin;
    const bool allowed = std::string(c.answer).rfind("ok:", 0) == 0;
    EXPECT_EQ(routed.reached.size(), allowed ? 1u : 0u) << c.label << " " << c.frame_origin;
  }
}

TEST(BridgeRouter, ApplicationCommandsReachTheHandlerFromEveryWindowAndPage) {
  for (const char* label : {"dorv", "dorv-1", "dorv-27"}) {
    for (const char* url : {"dorv://localhost/", "http://127.0.0.1:8080/", "about:blank"}) {
      auto routed = route("download_file", label, url);
      EXPECT_EQ(routed.reached, std::vector<std::string>{"app:download_file"}) << label << " " << url;
      EXPECT_EQ(routed.answers, std::vector<std::string>{"ok:true"});
      EXPECT_EQ(routed.seen.webview->label(), label);
      EXPECT_EQ(routed.seen.frame_origin, url);
      EXPECT_EQ(routed.seen.args_json, R"({"a":1})");
    }
  }
}

TEST(BridgeRouter, UnknownCommandsAreNotFound) {
  // The handler returned false without answering, so the router supplies the text.
  EXPECT_EQ(route("no_such_command", "dorv", "dorv://localhost/", false).answers,
            std::vector<std::string>{"error:command no_such_command not found"});
  // Without an application handler the page gets the same kind of answer and is not left waiting.
  EXPECT_EQ(route("set_zoom", "dorv", "dorv://localhost/", true, false).answers,
            std::vector<std::string>{"error:command set_zoom not found"});
  // Granted, but the shell has no such command.
  auto routed = route("plugin:window|is_fullscreen", "dorv", "dorv://localhost/", false);
  // The text differs from the refusal by the ACL, which shows that the call passed the grant and
  // failed only at the handler.
  EXPECT_EQ(routed.answers, std::vector<std::string>{"error:command plugin:window|is_fullscreen not found"});
}

// ---- plugin names and the notification answers ----

TEST(BridgePlugins, SplitsPluginIdentifiers) {
  // The facility is the text between "plugin:" and the bar, the command what follows the bar.
  auto name = plugins::split_plugin_command("plugin:window|start_dragging");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->facility, "window");
  EXPECT_EQ(name->command, "start_dragging");
  // The first four each lack one part: the prefix, the bar, the facility and the command. Empty
  // names are refused like missing ones.
  for (const char* text : {"window|close", "plugin:window", "plugin:|close", "plugin:window|", ""}) {
    EXPECT_FALSE(plugins::split_plugin_command(text)) << text;
  }
}

TEST(BridgePlugins, NotificationPermissionIsGrantedAndTheRestIsUnavailable) {
  // Answers are JSON text, so the boolean is bare and the word "granted" carries its quotes.
  EXPECT_EQ(*plugins::notification_command("is_permission_granted").value(), "true");
  EXPECT_EQ(*plugins::notification_command("request_permission").value(), "\"granted\"");
  EXPECT_EQ(*plugins::notification_command("permission_state").value(), "\"granted\"");
  auto notify = plugins::notification_command("notify");
  // Two layers: the outer one is empty for an unknown name, and the inner one holds an error for a
  // command that is known but not offered.
  ASSERT_TRUE(notify && !notify->ok());
  EXPECT_EQ(notify->error().message, "plugin:notification|notify is not available on this desktop");
  EXPECT_FALSE(plugins::notification_command("register_listener")->ok());
  // The outer layer is empty here, which lets the caller report "not found" instead of "not
  // available".
  EXPECT_FALSE(plugins::notification_command("nothing_like_it"));
}

// ---- opening addresses ----

TEST(BridgePlugins, OnlyWebMailAndTelephoneAddressesAreOpened) {
  for (const char* address : {"https://example.com/a?b#c", "http://127.0.0.1:8000/", "HTTPS://EXAMPLE.COM/",
                              "mailto:someone@example.com", "tel:+123456789"}) {
    EXPECT_TRUE(plugins::check_open_address(address).ok()) << address;
  }
  for (const char* address :
       {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "vbscript:msgbox", "ftp://example.com/",
        "steam://run/1", "/etc/passwd", "example.com", "", "java\nscript:alert(1)"}) {
    auto checked = plugins::check_open_address(address);
    ASSERT_FALSE(checked.ok()) << address;
    EXPECT_EQ(checked.error().message,
              "refusing to open '" + std::string(address) + "': only http, https, mailto and tel addresses are opened");
  }
  // The system gets the address as parsed, not the page's text.
  EXPECT_EQ(*plugins::address_to_open(R"({"path":" https://example.com/x"})"), "https://example.com/x");
  EXPECT_FALSE(plugins::address_to_open(R"({"path":"file:///etc/passwd"})").ok());
  EXPECT_EQ(plugins::address_to_open(R"({"url":"https://example.com/"})").error().message,
            "plugin:shell|open needs a string 'path'");
  EXPECT_FALSE(plugins::address_to_open("not json").ok());
}

// ---- paths ----

class Folders final : public PathResolver {
 public:
  // The folders have different paths, so each expected result shows which of these methods was
  // asked.
  Result<std::filesystem::path> data_dir() const override { return std::filesystem::path("/d"); }
  Result<std::filesystem::path> app_data_dir() const override { return std::filesystem::path("/d/app"); }
  Result<std::filesystem::path> app_config_dir() const override { return std::filesystem::path("/c/app"); }
  // The one folder that fails, to show that the resolver's own message reaches the page.
  Result<std::filesystem::path> download_dir() const override { return fail(Error("no downloads folder")); }
  Result<std::filesystem::path> home_dir() const override { return std::filesystem::path("/h"); }
};

// "ok:<json>" or "error:<text>", or "none" when it is no path command.
std::string path_call(const std::string& command, const nlohmann::json& args) {
  // The arguments travel as JSON text, as they would from a page.
  auto result = plugins::path_command(command, args.dump(), Folders());
  if (!result) return "none";
  // The first star opens the optional, the second the result inside it.
  return *result ? "ok:" + **result : "error:" + result->error().message;
}

TEST(BridgePlugins, PathCommandsFollowPosixRules) {
  using nlohmann::json;
  struct Case {
    const char* command;
    json args;
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"normalize", {{"path", "/a//b/./c/../d/"}}, R"(ok:"/a/b/d/")"},
           {"normalize", {{"path", "../../x/./y/.."}}, R"(ok:"../../x")"},
           {"normalize", {{"path", "/../.."}}, R"(ok:"/")"},
           {"normalize", {{"path", ""}}, R"(ok:".")"},
           {"normalize", {{"path", "a/.."}}, R"(ok:".")"},
           {"join", {{"paths", {"/a", "", "b/", "../c"}}}, R"(ok:"/a/c")"},
           {"join", {{"paths", json::array()}}, R"(ok:".")"},
           {"join", {{"paths", {"a", 1}}}, "error:plugin:path|join needs a list of strings 'paths'"},
           {"resolve", {{"paths", {"/x", "/a/b", "c/..", "d"}}}, R"(ok:"/a/b/d")"},
           {"basename", {{"path", "/a/b/game.tar.gz/"}}, R"(ok:"game.tar.gz")"},
           {"basename", {{"path", "/a/b/game.js"}, {"ext", ".js"}}, R"(ok:"game")"},
           {"basename", {{"path", ".js"}, {"ext", ".js"}}, R"(ok:".js")"},
           {"basename", {{"path", "/"}}, R"(ok:"")"},
           {"dirname", {{"path", "/a/b/c/"}}, R"(ok:"/a/b")"},
           {"dirname", {{"path", "/a"}}, R"(ok:"/")"},
           {"dirname", {{"path", "file"}}, R"(ok:".")"},
           {"extname", {{"path", "a/game.tar.gz"}}, R"(ok:".gz")"},
           {"extname", {{"path", "/home/.profile"}}, R"(ok:"")"},
           {"extname", {{"path", "end."}}, R"(ok:".")"},
           {"is_absolute", {{"path", "/x"}}, "ok:true"},
           {"is_absolute", {{"path", "x/y"}}, "ok:false"},
           {"dirname", {{"path", 5}}, "error:plugin:path|dirname needs a string 'path'"},
           {"resolve_directory", {{"directory", 2}}, R"(ok:"/d/app")"},
           {"resolve_directory", {{"directory", 3}, {"path", "saves/../state.json"}}, R"(ok:"/c/app/state.json")"},
           {"resolve_directory", {{"directory", 5}, {"path", "/x"}}, R"(ok:"/h/x")"},
           {"resolve_directory", {{"directory", 4}}, "error:no downloads folder"},
           {"resolve_directory",
            {{"directory", "home"}},
            "error:plugin:path|resolve_directory needs a whole number 'directory'"},
           {"format", {{"path", "/x"}}, "none"},
       }) {
    EXPECT_EQ(path_call(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  }
  auto unknown = path_call("resolve_directory", {{"directory", 99}});
  EXPECT_EQ(unknown.rfind("error:unknown directory 99: ", 0), 0u) << unknown;
  // Relative parts resolve against the working folder.
  auto relative = path_call("resolve", {{"paths", {"x"}}});
  EXPECT_EQ(relative, "ok:" + nlohmann::json((std::filesystem::current_path() / "x").string()).dump());
}

}  // namespace
}  // namespace dorv::shell
