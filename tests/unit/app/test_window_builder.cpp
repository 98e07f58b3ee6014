// The window builder against the in-memory shell.
#include <gtest/gtest.h>

#include <fstream>

#include "app/window/builder.h"
#include "app/window/extra_windows.h"
#include "app/window/last_url.h"
#include "app/window/page_scripts.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

using testing::FakeApp;
using testing::FakeAppHandle;
using testing::FakeWindowHandle;
using testing::TempDir;

// The baseline entry. Tests change single fields of it, and many expected values, such as the 1200
// by 780 size and the start address, come from here.
WindowConfig game_window() {
  WindowConfig window;
  window.url = "https://games.example.com/play";
  window.url_type = "web";
  window.width = 1200;
  window.height = 780;
  window.title = "Game";
  return window;
}

DorvConfig game_config() {
  DorvConfig config;
  config.windows.push_back(game_window());
  // The three texts differ so that a test can tell which one was picked; the flags test expects
  // UA-linux.
  config.user_agent = {"UA-macos", "UA-linux", "UA-windows"};
  return config;
}

// The two names lead to different folders: the product name gives the web view's data folder, the
// identifier the application's own data folder.
shell::ShellConfig wembrick_shell() {
  shell::ShellConfig shell_config;
  shell_config.product_name = "Wembrick";
  shell_config.identifier = "com.dorv.test";
  return shell_config;
}

// Takes the value without checking, so the text must parse. That is a low bar: "localhost:7890"
// passes, with localhost as its scheme.
shell::Url url(const std::string& text) { return shell::Url::parse(text).value(); }

std::string start_of(const shell::WebviewWindowSettings& settings) {
  if (const auto* external = std::get_if<shell::ExternalUrl>(&settings.url))
    return "external " + external->url.to_string();
  return "app " + std::get<shell::AppPath>(settings.url).path;
}

class BuilderTest : public ::testing::Test {
 protected:
  void TearDown() override { app->shutdown(); }

  // Builds `label` through create_window_from_config and returns its settings.
  const shell::WebviewWindowSettings& build(const std::string& label = "dorv") {
    auto built = create_window_from_config(*app, config, shell_config, label);
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    // Needs the build to have succeeded: a failed one leaves no window under the label, and the
    // check above does not stop the test.
    return app->window(label)->settings();
  }

  Result<shell::WindowHandle> build_popup(const shell::WindowFeatures& features) {
    return build_app_window(
        *app, config, shell_config,
        WindowBuildRequest{shell::ExternalUrl{url("https://pop.example.com/")}, features, "dorv-1", true});
  }

  // Stores the text where the builder looks for the last address. It lives on disk under the
  // temporary folder, so applications created later from the same path see it too.
  void remember(const std::string& text) {
    const auto dir = app->paths().app_data_dir().value();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / kLastUrlFile, std::ios::binary) << text;
  }

  // A reference, so edits reach the configuration used by the next build. It must not be called
  // once the list of windows has been emptied.
  WindowConfig& window() { return config.windows.front(); }

  // Declared before app, which is created from its path.
  TempDir temp;
  FakeAppHandle app = FakeApp::create(temp.path());
  DorvConfig config = game_config();
  shell::ShellConfig shell_config = wembrick_shell();
};

TEST_F(BuilderTest, UrlTypeMustBeWebOrLocalExactly) {
  struct Case {
    std::string url_type;
    bool builds;
  };
  for (const Case& c : std::vector<Case>{{"web", true},
                                         {"local", true},
                                         {"Web", false},
                                         {"web ", false},
                                         {"LOCAL", false},
                                         {"", false},
                                         {"remote", false}}) {
    SCOPED_TRACE("url_type '" + c.url_type + "'");
    auto fresh = FakeApp::create(temp.path());
    window().url_type = c.url_type;
    auto built = create_window_from_config(*fresh, config, shell_config, "dorv-7");
    ASSERT_EQ(built.ok(), c.builds);
    if (c.builds) {
      // Both values ask for the configured text as an app path, hidden.
      const auto& settings = fresh->window("dorv-7")->settings();
      EXPECT_EQ(start_of(settings), "app https://games.example.com/play");
      EXPECT_FALSE(settings.visible);
      EXPECT_FALSE(settings.features.has_value());
    } else {
      EXPECT_EQ(built.error().message, "url_type must be 'web' or 'local', got '" + c.url_type + "'");
      EXPECT_EQ(built.error().kind, ErrorKind::InvalidInput);
      EXPECT_TRUE(fresh->build_attempts().empty());
    }
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, NoWindowEntryIsInvalidDataFromEitherEntry) {
  config.windows.clear();
  auto from_config = create_window_from_config(*app, config, shell_config, "dorv");
  ASSERT_FALSE(from_config.ok());
  EXPECT_EQ(from_config.error().message, "dorv.json must define at least one window configuration");
  EXPECT_EQ(from_config.error().kind, ErrorKind::InvalidData);

  // Calling the builder directly skips create_window_from_config, so this shows that the builder
  // checks for an entry itself and reports the same error.
  auto direct = build_app_window(*app, config, shell_config,
                                 WindowBuildRequest{shell::AppPath{"index.html"}, std::nullopt, "dorv", false});
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message, "dorv.json must define at least one window configuration");
  EXPECT_EQ(direct.error().kind, ErrorKind::InvalidData);
  // The data folder comes first, so it is there by now.
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "Wembrick"));
  // Neither call got as far as the shell.
  EXPECT_TRUE(app->build_attempts().empty());
}

TEST_F(BuilderTest, OnlyTheMainWebWindowOutsideIncognitoStartsAtTheRememberedAddress) {
  struct Case {
    std::string label;
    std::string url_type;
    bool incognito;
    std::string expected;
  };
  // The first row meets every condition, and each later row breaks exactly one of them: the type,
  // incognito or the label. The label comparison is case sensitive, so "Dorv" is not the main
  // window.
  const std::vector<Case> cases{
      {"dorv", "web", false, "external https://saved.example.com/level/3"},
      {"dorv", "local", false, "app https://games.example.com/play"},
      {"dorv", "web", true, "app https://games.example.com/play"},
      {"dorv-1", "web", false, "app https://games.example.com/play"},
      {"Dorv", "web", false, "app https://games.example.com/play"},
  };
  // Written once for all rows, since each fresh application resolves to the same folder.
  remember("https://saved.example.com/level/3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url_type + (c.incognito ? " incognito" : ""));
    auto fresh = FakeApp::create(temp.path());
    window().url_type = c.url_type;
    window().incognito = c.incognito;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, c.label).ok());
    EXPECT_EQ(start_of(fresh->window(c.label)->settings()), c.expected);
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, MainWindowWithoutAUsableRememberedAddressStartsAtTheConfiguredOne) {
  // The text is a well-formed URL, but its ftp scheme makes it unusable as a start address, and
  // the build falls back without an error.
  remember("ftp://saved.example.com/file");
  EXPECT_EQ(start_of(build()), "app https://games.example.com/play");
}

TEST_F(BuilderTest, TitleComesFromTheEntryThenTheProductName) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> product;
    std::string expected;
  };
  // An empty title is still a title and wins over the product name. Only a missing one falls back,
  // first to the product name and then to an empty string.
  for (const Case& c : std::vector<Case>{{"Game", "Wembrick", "Game"},
                                         {"", "Wembrick", ""},
                                         {std::nullopt, "Wembrick", "Wembrick"},
                                         {std::nullopt, std::nullopt, ""}}) {
    auto fresh = FakeApp::create(temp.path());
    window().title = c.title;
    shell_config.product_name = c.product;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    EXPECT_EQ(fresh->window("dorv")->settings().title, c.expected) << c.title.value_or("(no title)");
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, InnerSizeIsScaledAndMinimumSizeIsNot) {
  struct Case {
    std::optional<double> scale;  // no primary monitor when absent
    double min_width, min_height;
    shell::LogicalSize inner;
    std::optional<shell::LogicalSize> minimum;
  };
  // The inner size is divided by the monitor's factor: at 1.5, 1200 by 780 becomes 800 by 520. A
  // minimum is set once either side is above zero, and the other side then takes the configured
  // size undivided. At factor 2 with a minimum of 0 by 500, the result is 1200 by 500 although the
  // window itself is 600 by 390. Negative values count as not given.
  const std::vector<Case> cases{
      {std::nullopt, 0, 0, {1200, 780}, std::nullopt},
      {1.0, 0, 0, {1200, 780}, std::nullopt},
      {1.5, 0, 0, {800, 520}, std::nullopt},
      {2.0, 0, 500, {600, 390}, shell::LogicalSize{1200, 500}},
      {2.0, 640, 0, {600, 390}, shell::LogicalSize{640, 780}},
      {1.0, 640, 480, {1200, 780}, shell::LogicalSize{640, 480}},
      {1.0, -5, -1, {1200, 780}, std::nullopt},
      // A monitor that reports no usable factor scales nothing.
      {0.0, 0, 0, {1200, 780}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "scale " << c.scale.value_or(-1) << " min " << c.min_width << "x"
                                      << c.min_height);
    auto fresh = FakeApp::create(temp.path());
    // Must come before the build, which reads the factor while working out the inner size.
    fresh->set_primary_monitor(c.scale ? std::optional<shell::Monitor>(shell::Monitor{*c.scale}) : std::nullopt);
    window().min_width = c.min_width;
    window().min_height = c.min_height;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    const auto& settings = fresh->window("dorv")->settings();
    EXPECT_EQ(settings.inner_size, c.inner);
    EXPECT_EQ(settings.min_inner_size, c.minimum);
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, WindowFlagsFollowTheEntry) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "all on" : "all off");
    auto fresh = FakeApp::create(temp.path());
    auto& w = window();
    w.resizable = w.maximize = w.always_on_top = w.incognito = w.fullscreen = w.enable_drag_drop = w.dark_mode =
        w.hide_window_decorations = on;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    const auto& s = fresh->window("dorv")->settings();
    EXPECT_EQ(s.label, "dorv");
    EXPECT_EQ(s.user_agent, std::optional<std::string>("UA-linux"));
    EXPECT_EQ(s.resizable, on);
    EXPECT_EQ(s.maximized, on);
    EXPECT_EQ(s.always_on_top, on);
    EXPECT_EQ(s.incognito, on);
    EXPECT_EQ(s.fullscreen, on);
    EXPECT_EQ(s.theme, on ? std::optional<shell::Theme>(shell::Theme::Dark) : std::nullopt);
    EXPECT_EQ(s.decorations, !on);
    EXPECT_EQ(s.data_directory, std::optional<std::filesystem::path>(temp.path() / "data" / "Wembrick"));
    EXPECT_FALSE(s.focused);
    EXPECT_TRUE(s.on_new_window);
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, AnEmptyUserAgentIsStillSet) {
  // An empty text must reach the shell as a set value, which is different from leaving the user
  // agent unset.
  config.user_agent.linux.clear();
  EXPECT_EQ(build().user_agent, std::optional<std::string>(""));
}

TEST_F(BuilderTest, BrowserArgumentsAndProxy) {
  const std::string base = kBaseBrowserArguments;
  const std::string cert_wasm =
      " --ignore-certificate-errors --enable-features=SharedArrayBuffer --enable-unsafe-webgpu";
  struct Case {
    bool cert_and_wasm;
    std::string proxy_url;
    std::string arguments;             // after the base
    std::optional<std::string> proxy;  // what the shell's proxy setting gets
  };
  const std::vector<Case> cases{
      {false, "", "", std::nullopt},
      {true, "", cert_wasm, std::nullopt},
      {false, "socks5://127.0.0.1", " --proxy-server=socks5://127.0.0.1:1080", "socks5://127.0.0.1"},
      {false, "socks5://127.0.0.1:9050", " --proxy-server=socks5://127.0.0.1:9050", "socks5://127.0.0.1:9050"},
      {false, "http://127.0.0.1", " --proxy-server=http://127.0.0.1:80", "http://127.0.0.1/"},
      {false, "http://127.0.0.1:8080", " --proxy-server=http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {false, "http://PROXY.example.com:80/", " --proxy-server=http://proxy.example.com:80",
       "http://proxy.example.com/"},
      {false, "socks5://[::1]:1080", " --proxy-server=socks5://[::1]:1080", "socks5://[::1]:1080"},
      {true, "socks5://127.0.0.1", cert_wasm + " --proxy-server=socks5://127.0.0.1:1080", "socks5://127.0.0.1"},
      {false, " http://127.0.0.1:3128\n", " --proxy-server=http://127.0.0.1:3128", "http://127.0.0.1:3128/"},
      // Not a URL: no proxy at all.
      {false, "not a proxy", "", std::nullopt},
      // A URL without a host: no switch; the shell takes the setting as it is.
      {false, "socks5://", "", "socks5://"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("proxy_url '" + c.proxy_url + "'");
    auto fresh = FakeApp::create(temp.path());
    window().ignore_certificate_errors = window().enable_wasm = c.cert_and_wasm;
    config.proxy_url = c.proxy_url;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    const auto& s = fresh->window("dorv")->settings();
    EXPECT_EQ(s.browser_args, std::optional<std::string>(base + c.arguments));
    // What the backend applies is what the text says.
    EXPECT_EQ(s.browser.ignore_certificate_errors, c.cert_and_wasm);
    EXPECT_EQ(s.browser.shared_array_buffer, c.cert_and_wasm);
    EXPECT_EQ(s.browser.webgpu, c.cert_and_wasm);
    EXPECT_EQ(s.browser.proxy ? std::optional<std::string>(s.browser.proxy->to_string()) : std::nullopt, c.proxy);
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, ProxySchemesTheShellRefusesFailTheBuild) {
  struct Case {
    std::string proxy_url;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{{"https://proxy.example.com", "got 'https'"}, {"localhost:7890", "got 'localhost'"}}) {
    SCOPED_TRACE(c.proxy_url);
    config.proxy_url = c.proxy_url;
    // The arguments carry no switch for these...
    EXPECT_EQ(browser_arguments(shell::BrowserSwitches{false, false, false, url(c.proxy_url)}), kBaseBrowserArguments);
    // ...and the shell's refusal is the build's error.
    auto built = create_window_from_config(*app, config, shell_config, "dorv");
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, "proxy URL scheme must be http or socks5, " + c.error);
    EXPECT_EQ(app->window("dorv"), nullptr);
  }
}

TEST_F(BuilderTest, InitializationScriptsInOrder) {
  const std::vector<std::string_view> every_frame{embedded::kPageScript_popup_helpers, embedded::kPageScript_auth_rules,
                                                  embedded::kPageScript_frame_bridge};
  for (const bool find : {false, true}) {
    SCOPED_TRACE(find ? "with find" : "without find");
    auto fresh = FakeApp::create(temp.path());
    window().enable_find = find;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    const auto& scripts = fresh->window("dorv")->settings().init_scripts;

    std::vector<std::pair<std::string, bool>> expected{
        {"window.dorvConfig = " + window_config_to_json(window()).value(), false}};
    for (auto piece : every_frame) expected.emplace_back(std::string(piece), false);
    expected.emplace_back(std::string(embedded::kPageScript_style_injector), true);
    if (find) expected.emplace_back(std::string(embedded::kPageScript_find_in_page), true);
    for (auto piece :
         {embedded::kPageScript_in_page_toast, embedded::kPageScript_page_events, embedded::kPageScript_site_styles,
          embedded::kPageScript_theme_sync, embedded::kPageScript_customization}) {
      expected.emplace_back(std::string(piece), true);
    }
    ASSERT_EQ(scripts.size(), find ? 11u : 10u);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      EXPECT_EQ(scripts[i].source, expected[i].first) << "script " << i + 1;
      EXPECT_EQ(scripts[i].main_frame_only, expected[i].second) << "script " << i + 1;
    }
    fresh->shutdown();
  }
}

TEST_F(BuilderTest, ConfigurationScriptIsEmptyObjectWhenTheEntryCannotBeWritten) {
  // The byte 0xFF cannot be part of valid UTF-8, so the entry cannot be written as JSON. The build
  // still succeeds and the page gets an empty object.
  window().title = std::string("bad \xff title");
  const auto& scripts = build().init_scripts;
  // Guards the call to front, which is undefined on an empty list.
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.front().source, "window.dorvConfig = {}");
}

TEST_F(BuilderTest, DataFolderIsCreatedUnderTheProductName) {
  struct Case {
    std::optional<std::string> product;
    std::string folder;
  };
  // Without a product name the folder gets the fixed name "dorv".
  for (const Case& c : std::vector<Case>{{"Wembrick", "Wembrick"}, {std::nullopt, "dorv"}}) {
    auto fresh = FakeApp::create(temp.path());
    shell_config.product_name = c.product;
    ASSERT_TRUE(create_window_from_config(*fresh, config, shell_config, "dorv").ok());
    const auto expected = temp.path() / "data" / c.folder;
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    EXPECT_EQ(fresh->window("dorv")->settings().data_directory, std::optional<std::filesystem::path>(expected));
    // The application's data folder (named after the identifier) is another one.
    EXPECT_NE(expected, fresh->paths().app_data_dir().value());
    fresh->shutdown();
  }
  // A second build reuses the folder.
  EXPECT_TRUE(create_window_from_config(*app, config, shell_config, "dorv-2").ok());
}

TEST_F(BuilderTest, DataFolderErrors) {
  // The resolver's own text survives behind a prefix, and the kind is NotFound.
  app->paths().fail(testing::FakePathResolver::Folder::Data, Error("no home"));
  auto unresolved = create_window_from_config(*app, config, shell_config, "dorv");
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().message, "Failed to resolve config dir: no home");
  EXPECT_EQ(unresolved.error().kind, ErrorKind::NotFound);

  // A file where a parent folder should be: the folder cannot be created.
  std::ofstream(temp.path() / "blocker") << "x";
  // Gives the resolver a path again in place of the failure set above, so the second build gets
  // past resolving and fails at creating the folder.
  app->paths().set(testing::FakePathResolver::Folder::Data, temp.path() / "blocker" / "data");
  auto uncreatable = create_window_from_config(*app, config, shell_config, "dorv");
  ASSERT_FALSE(uncreatable.ok());
  const std::string dir = (temp.path() / "blocker" / "data" / "Wembrick").string();
  // The message carries the whole folder path and the system's reason. Here that is "Not a
  // directory", because a parent in the path is a regular file.
  EXPECT_EQ(uncreatable.error().message, "Can't create dir " + dir + ": Not a directory");
  // Both failures happen before the shell is asked for a window.
  EXPECT_TRUE(app->build_attempts().empty());
}

TEST_F(BuilderTest, PopupFeaturesReplaceTheSizeAndFocusTheWindow) {
  shell::WindowFeatures features;
  // Deliberately unlike the configured 1200 by 780, so a size taken from the entry would be
  // noticed.
  features.size = shell::LogicalSize{320, 240};
  features.position = shell::LogicalPosition{10, 20};
  ASSERT_TRUE(build_popup(features).ok());
  const auto& s = app->window("dorv-1")->settings();
  EXPECT_EQ(start_of(s), "external https://pop.example.com/");
  EXPECT_TRUE(s.visible);
  // Focus comes with the features: a window built from the configuration alone has none and is
  // expected to be unfocused.
  EXPECT_TRUE(s.focused);
  ASSERT_TRUE(s.features.has_value());
  EXPECT_EQ(s.features->size, features.size);
  EXPECT_EQ(s.features->position, features.position);
}

TEST_F(BuilderTest, ShellBuildErrorIsReturnedUnchanged) {
  // The kind is checked along with the text, so neither may be replaced on the way out. The data
  // folder errors, by contrast, gain a prefix.
  app->fail_builds(Error("no display", ErrorKind::PermissionDenied));
  auto built = create_window_from_config(*app, config, shell_config, "dorv");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().message, "no display");
  EXPECT_EQ(built.error().kind, ErrorKind::PermissionDenied);
}

TEST_F(BuilderTest, BuildWritesNothingToStandardError) {
  ::testing::internal::CaptureStderr();
  // No address has been remembered in this temporary folder, so the missing file must pass without
  // a message as well.
  build();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace dorv
