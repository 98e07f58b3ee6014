// The start-up switches, the facilities and handlers on the builder, and how
// the installed handlers work together.
#include "app/startup/startup_config.h"
#include "app/window/extra_windows.h"
#include "test_startup_fixture.h"

namespace dorv::startup_tests {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

TEST(StartupSwitches, ShippedConfiguration) {
  const auto switches = derive_switches(shipped_config());
  EXPECT_TRUE(switches.save_url);
  EXPECT_FALSE(switches.start_hidden);
  EXPECT_TRUE(switches.tray_enabled) << "this platform's member of system_tray is on";
  EXPECT_FALSE(switches.fullscreen);
  EXPECT_FALSE(switches.hide_on_close);
  EXPECT_EQ(switches.activation_shortcut, "");
  EXPECT_FALSE(switches.multi_instance);
  EXPECT_FALSE(switches.multi_window);
}

TEST(StartupSwitches, FollowTheFirstEntryAndThisPlatformsTray) {
  struct Case {
    const char* name;
    std::function<void(DorvConfig&)> change;
    std::function<bool(const StartupSwitches&)> holds;
  };
  const Case cases[] = {
      {"local pages are not remembered", [](DorvConfig& c) { c.windows[0].url_type = "local"; },
       [](const StartupSwitches& s) { return !s.save_url; }},
      {"url_type is compared case-sensitively", [](DorvConfig& c) { c.windows[0].url_type = "Web"; },
       [](const StartupSwitches& s) { return !s.save_url; }},
      {"incognito is not remembered", [](DorvConfig& c) { c.windows[0].incognito = true; },
       [](const StartupSwitches& s) { return !s.save_url; }},
      {"start_to_tray with the tray on starts hidden", [](DorvConfig& c) { c.windows[0].start_to_tray = true; },
       [](const StartupSwitches& s) { return s.start_hidden && s.tray_enabled; }},
      {"only this platform's member counts",
       [](DorvConfig& c) {
         c.system_tray = {.macos = true, .linux = false, .windows = true};
         c.windows[0].start_to_tray = true;
       },
       [](const StartupSwitches& s) { return !s.tray_enabled && !s.start_hidden; }},
      {"entry switches are copied",
       [](DorvConfig& c) {
         c.windows[0].fullscreen = true;
         c.windows[0].hide_on_close = true;
         c.windows[0].activation_shortcut = "Alt+F5";
         c.multi_instance = true;
         c.multi_window = true;
       },
       [](const StartupSwitches& s) {
         return s.fullscreen && s.hide_on_close && s.activation_shortcut == "Alt+F5" && s.multi_instance &&
                s.multi_window;
       }},
      {"later entries change nothing",
       [](DorvConfig& c) {
         WindowConfig other = c.windows[0];
         other.url_type = "local";
         other.fullscreen = true;
         other.start_to_tray = true;
         other.activation_shortcut = "Ctrl+Q";
         c.windows.push_back(other);
       },
       [](const StartupSwitches& s) { return s == derive_switches(shipped_config()); }},
  };
  for (const auto& c : cases) {
    DorvConfig config = shipped_config();
    c.change(config);
    EXPECT_TRUE(c.holds(derive_switches(config))) << c.name;
  }
}

TEST(StartupSwitches, WindowStateAspects) {
  using enum shell::WindowStateFlag;
  EXPECT_EQ(window_state_aspects(false), Size | Position | Maximized | Decorations);
  EXPECT_EQ(window_state_aspects(true), Fullscreen);
}

Names facility_names(const shell::AppBuilder& builder) {
  Names names;
  for (const auto& f : builder.facilities) names.push_back(f.name);
  return names;
}

TEST(StartupBuilder, RegistersTheFacilitiesInOrder) {
  auto builder = make_app_builder(shipped_config(), shipped_shell_config());
  EXPECT_EQ(facility_names(builder),
            (Names{"window-state", "oauth", "http", "shell", "notification", "opener", "single-instance"}));
  EXPECT_EQ(builder.facilities[0].window_state_flags, window_state_aspects(false));
  EXPECT_TRUE(builder.facilities[6].on_second_instance);

  auto config = shipped_config();
  config.multi_instance = true;
  config.windows[0].fullscreen = true;
  builder = make_app_builder(std::move(config), shipped_shell_config());
  EXPECT_EQ(facility_names(builder), (Names{"window-state", "oauth", "http", "shell", "notification", "opener"}));
  EXPECT_EQ(builder.facilities[0].window_state_flags, window_state_aspects(true));
}

TEST(StartupBuilder, InstallsPageLoadHandlerDispatcherSetupAndWindowEventHandler) {
  auto builder = make_app_builder(shipped_config(), shipped_shell_config());
  EXPECT_TRUE(builder.on_page_load);
  EXPECT_TRUE(builder.invoke_handler);
  EXPECT_TRUE(builder.setup);
  EXPECT_TRUE(builder.on_window_event);

  // The dispatcher answers the application's commands and leaves others to
  // the shell.
  TempDir temp;
  auto app = FakeApp::create(temp.path());
  auto main = add_window_to(*app, "dorv");
  std::vector<std::string> answers;
  auto respond = [&answers](Result<std::string> result) {
    answers.push_back(result ? *result : "error: " + result.error().message);
  };
  EXPECT_TRUE(builder.invoke_handler(shell::InvokeRequest{"clear_dock_badge", "{}", main, "", true}, respond));
  EXPECT_FALSE(builder.invoke_handler(shell::InvokeRequest{"Clear_dock_badge", "{}", main, "", true}, respond));
  EXPECT_EQ(answers, Names{"null"});
  EXPECT_EQ(main->badge(), std::nullopt);
  EXPECT_EQ(main->calls(), Names{"badge:none"});
  app->shutdown();
}

// The whole wiring on the in-memory shell: the handlers share one flag and
// get their own switches.
class StartupWiring : public AppTest {
 protected:
  void start(DorvConfig config) {
    app->declare_tray("dorv-tray");
    const auto switches = derive_switches(config);
    app->install(make_app_builder(std::move(config), shipped_shell_config(), [this] { return clock.now; }));
    app->set_run_event_handler(make_run_event_handler(switches));
    auto setup = app->run_setup();
    ASSERT_TRUE(setup.ok()) << setup.error().message;
    main = app->window("dorv");
    ASSERT_TRUE(main);
  }

  ManualClock clock;
  FakeWindowHandle main;
};

TEST_F(StartupWiring, ShippedConfigurationRevealsOnceAndRemembersTheAddressOnExit) {
  start(shipped_config());
  EXPECT_EQ(app->built_trays().size(), 1u);
  EXPECT_FALSE(main->visible());

  main->load_page(url("https://games.example.com/game/wembrick"));
  app->runtime_fake().run_due();
  EXPECT_TRUE(main->visible());

  main->set_url(url("https://games.example.com/game/wembrick?level=2"));
  app->fire_run_event(shell::RunEvent::Exit);
  EXPECT_EQ(read_file(last_url_path()), "https://games.example.com/game/wembrick?level=2");
}

TEST_F(StartupWiring, ASecondLaunchTakesOverTheRevealAndHideOnCloseKeepsTheWindow) {
  auto config = shipped_config();
  config.windows[0].hide_on_close = true;
  start(std::move(config));

  ASSERT_TRUE(app->second_launch({"--ignored"}, "/elsewhere"));
  EXPECT_TRUE(main->visible());
  main->clear_calls();
  app->runtime_fake().run_all();
  EXPECT_TRUE(main->calls().empty()) << "the timer must not reveal again";

  main->set_url(url("https://games.example.com/closing"));
  EXPECT_FALSE(main->request_close());
  app->runtime_fake().run_all();
  EXPECT_FALSE(main->visible());
  EXPECT_EQ(read_file(last_url_path()), "https://games.example.com/closing");
}

TEST_F(StartupWiring, StartToTrayKeepsTheWindowHiddenUntilTheTray) {
  auto config = shipped_config();
  config.windows[0].start_to_tray = true;
  config.windows[0].url_type = "local";
  config.windows[0].url = "index.html";
  start(std::move(config));

  main->load_page(url("https://games.example.com/"));
  app->runtime_fake().run_all();
  EXPECT_FALSE(main->visible());

  app->tray_icon_event(
      {shell::TrayIconEvent::Kind::Click, shell::TrayIconEvent::Button::Left, shell::TrayIconEvent::ButtonState::Up});
  EXPECT_TRUE(main->visible());

  app->fire_run_event(shell::RunEvent::Exit);
  EXPECT_FALSE(std::filesystem::exists(last_url_path())) << "a local start page is never remembered";
}

TEST_F(StartupWiring, WithMultiInstanceThereIsNoSecondLaunchHandler) {
  auto config = shipped_config();
  config.multi_instance = true;
  start(std::move(config));
  EXPECT_FALSE(app->second_launch());
}

}  // namespace
}  // namespace dorv::startup_tests
