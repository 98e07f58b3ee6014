// The set-up hook: managed state, the hidden main window, the tray and its
// icon, the activation shortcut and the scheduled reveal.
#include <unistd.h>

#include "app/config/multi_window_state.h"
#include "app/startup/setup.h"
#include "app/startup/tray.h"
#include "shell/image_decode.h"
#include "test_startup_fixture.h"

namespace dorv::startup_tests {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class SetupTest : public AppTest {
 protected:
  void SetUp() override {
    app->declare_tray("dorv-tray");
    inputs.shell_config = shipped_shell_config();
    inputs.dorv_config = shipped_config();
    inputs.shown = make_window_shown();
    inputs.clock = [this] { return clock.now; };
  }

  Result<void> run() { return setup_app(*app, inputs); }

  // Runs set-up and returns what it wrote on standard error.
  std::string run_capturing_stderr() {
    ::testing::internal::CaptureStderr();
    auto result = run();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result.ok()) << result.error().message;
    return err;
  }

  ManualClock clock;
  SetupInputs inputs;
};

TEST_F(SetupTest, WithoutTrayOrShortcutBuildsTheHiddenMainWindowAndSchedulesTheReveal) {
  EXPECT_EQ(run_capturing_stderr(), "");

  auto state = app->state<MultiWindowState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->dorv_config, inputs.dorv_config);
  EXPECT_EQ(state->shell_config, inputs.shell_config);
  EXPECT_EQ(state->window_counter.load(), 0u);

  EXPECT_EQ(app->build_attempts(), Calls{"dorv"});
  auto main = app->window("dorv");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible());

  EXPECT_EQ(app->tray_removals(), Calls{"dorv-tray"});
  EXPECT_TRUE(app->trays().empty());
  EXPECT_TRUE(app->built_trays().empty());
  EXPECT_FALSE(app->shortcut_facility_registered());

  EXPECT_EQ(app->runtime_fake().delays(), std::vector<std::int64_t>{3000});
  app->runtime_fake().advance(3000);
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(inputs.shown->load());
}

TEST_F(SetupTest, AMainWindowThatCannotBeBuiltFailsBeforeTrayShortcutOrReveal) {
  inputs.tray_enabled = true;
  inputs.activation_shortcut = "Ctrl+Shift+K";
  app->fail_build_of("dorv", Error("no display"));

  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no display");
  EXPECT_TRUE(app->tray_removals().empty());
  EXPECT_TRUE(app->built_trays().empty());
  EXPECT_FALSE(app->shortcut_facility_registered());
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
  EXPECT_TRUE(app->state<MultiWindowState>()) << "the state is managed first";
}

TEST_F(SetupTest, StartHiddenSchedulesNoReveal) {
  inputs.tray_enabled = true;
  inputs.start_hidden = true;
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
  app->runtime_fake().advance(10'000);
  EXPECT_FALSE(app->window("dorv")->visible());
}

TEST_F(SetupTest, TrayReplacesTheDeclaredOneWithTheMenuForMultiWindow) {
  struct Case {
    bool multi_window;
    std::vector<std::pair<std::string, std::string>> menu;
  };
  const Case cases[] = {
      {false, {{"hide_app", "Hide"}, {"show_app", "Show"}, {"quit", "Quit"}}},
      {true, {{"tray_new_window", "New Window"}, {"hide_app", "Hide"}, {"show_app", "Show"}, {"quit", "Quit"}}},
  };
  for (const auto& c : cases) {
    auto fresh = FakeApp::create(temp.path());
    fresh->declare_tray("dorv-tray");
    inputs.tray_enabled = true;
    inputs.multi_window = c.multi_window;
    ASSERT_TRUE(setup_app(*fresh, inputs).ok());

    EXPECT_EQ(fresh->tray_removals(), Calls{"dorv-tray"});
    ASSERT_EQ(fresh->built_trays().size(), 1u);
    EXPECT_EQ(fresh->trays().size(), 1u) << "only the application's own tray is left";
    const auto tray = fresh->built_trays().front();
    std::vector<std::pair<std::string, std::string>> menu;
    for (const auto& item : tray.menu) menu.emplace_back(item.id, item.text);
    EXPECT_EQ(menu, c.menu);
    EXPECT_NE(tray.id.value_or(""), "dorv-tray") << "the shell chooses the identifier";
    EXPECT_FALSE(tray.title);
    EXPECT_FALSE(tray.tooltip);
    EXPECT_TRUE(tray.menu_on_left_click);
    EXPECT_TRUE(tray.on_menu_event);
    EXPECT_TRUE(tray.on_icon_event);
    fresh->shutdown();
  }
}

TEST_F(SetupTest, TrayHandlersShareTheRevealFlagAndTheFullscreenSwitch) {
  inputs.tray_enabled = true;
  inputs.fullscreen = true;
  ASSERT_TRUE(run().ok());

  app->click_tray_menu("hide_app");  // within the first 3 seconds
  app->runtime_fake().advance(3000);
  EXPECT_FALSE(app->window("dorv")->visible()) << "the timer must not undo the user's Hide";

  app->click_tray_menu("quit");
  EXPECT_EQ(app->saved_window_states(), std::vector<shell::WindowStateFlags>{quit_window_state_flags(true)});
  EXPECT_EQ(app->exit_calls(), std::vector<int>{0});
}

TEST_F(SetupTest, AFailedTrayBuildFailsSetUp) {
  inputs.tray_enabled = true;
  app->fail_tray_build(Error("no tray host"));
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "no tray host");
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
}

TEST_F(SetupTest, TrayIconIsTheConfiguredFileElseTheDefaultWindowIcon) {
  const std::string ico = std::string(DORV_SOURCE_DIR) + "/resources/png/Wembrick_256.ico";
  auto decoded = shell::decode_image(read_file(ico));
  ASSERT_TRUE(decoded.ok());
  const auto garbage = temp.path() / "garbage.png";
  std::ofstream(garbage) << "not an image";

  const auto fallback = FakeImage::solid(2, 2, 0x10);  // the fake's default window icon
  struct Case {
    std::string path;
    std::uint32_t width;
    std::string rgba;
  };
  const Case cases[] = {
      {ico, decoded->width, decoded->rgba},
      {"", fallback.width, fallback.rgba},
      {(temp.path() / "missing.ico").string(), fallback.width, fallback.rgba},
      {garbage.string(), fallback.width, fallback.rgba},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    auto icon = choose_tray_icon(*app, c.path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.path;
    ASSERT_TRUE(icon) << c.path;
    EXPECT_EQ(icon->width, c.width) << c.path;
    EXPECT_TRUE(icon->rgba == c.rgba) << c.path;
  }
}

TEST_F(SetupTest, TrayIconPathIsOpenedRelativeToTheCurrentFolder) {
  std::filesystem::copy_file(std::string(DORV_SOURCE_DIR) + "/resources/png/glimmet_512.png", temp.path() / "tray.png");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(temp.path());
  auto icon = choose_tray_icon(*app, "tray.png");
  std::filesystem::current_path(before);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 512u);
}

TEST_F(SetupTest, WithoutAnyIconTheTrayBuildsWithoutOneAndSaysSo) {
  inputs.tray_enabled = true;
  inputs.dorv_config.system_tray_path = (temp.path() / "missing.ico").string();
  app->set_default_window_icon(std::nullopt);
  EXPECT_EQ(run_capturing_stderr(), "[Dorv] No tray icon available; tray will build without an icon.\n");
  ASSERT_EQ(app->built_trays().size(), 1u);
  EXPECT_FALSE(app->built_trays().front().icon);
}

TEST_F(SetupTest, ShortcutProblemsAreReportedAndNeverFailSetUp) {
  struct Case {
    const char* text;
    std::optional<Error> facility_error;
    std::optional<Error> bind_error;
    std::string line;
    bool facility;
    std::size_t bound;
  };
  const Case cases[] = {
      {"Ctrl+Shift+K", std::nullopt, std::nullopt, "", true, 1},
      {"Ctrl+Shift+K", Error("no X11 display"), std::nullopt,
       "[Dorv] Failed to register global shortcut plugin 'Ctrl+Shift+K': no X11 display; continuing without it.\n",
       false, 0},
      {"Ctrl+Shift+K", std::nullopt, Error("the key is held by another program"),
       "[Dorv] Failed to bind global shortcut 'Ctrl+Shift+K': the key is held by another program\n", true, 0},
  };
  for (const auto& c : cases) {
    auto fresh = FakeApp::create(temp.path());
    fresh->fail_shortcut_facility(c.facility_error);
    fresh->fail_shortcut_registration(c.bind_error);
    inputs.activation_shortcut = c.text;
    ::testing::internal::CaptureStderr();
    auto result = setup_app(*fresh, inputs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(fresh->shortcut_facility_registered(), c.facility) << c.line;
    EXPECT_EQ(fresh->registered_shortcuts().size(), c.bound) << c.line;
    EXPECT_TRUE(fresh->window("dorv"));
    EXPECT_EQ(fresh->runtime_fake().pending(), 1u) << "the reveal is still scheduled";
    fresh->shutdown();
  }
}

TEST_F(SetupTest, AShortcutThatDoesNotParseIsReportedWithTheParserText) {
  inputs.activation_shortcut = "Ctrl+Nope";
  const auto parser_error = shell::parse_shortcut("Ctrl+Nope").error().message;
  EXPECT_EQ(run_capturing_stderr(), "[Dorv] Invalid activation shortcut 'Ctrl+Nope': " + parser_error + "\n");
  EXPECT_FALSE(app->shortcut_facility_registered());
}

TEST_F(SetupTest, TheRegisteredShortcutTogglesAfterTheDebounceFromSetUp) {
  inputs.activation_shortcut = "CmdOrCtrl+Shift+K";
  ASSERT_TRUE(run().ok());
  const auto shortcut = shell::parse_shortcut("Ctrl+Shift+K").value();
  EXPECT_EQ(app->registered_shortcuts(), std::vector<shell::Shortcut>{shortcut});
  auto main = app->window("dorv");

  clock.advance(299ms);
  app->fire_shortcut(shortcut, shell::ShortcutEvent::State::Pressed);
  EXPECT_TRUE(main->calls().empty()) << "within 300 ms of set-up";

  clock.advance(1ms);
  app->fire_shortcut(shortcut, shell::ShortcutEvent::State::Pressed);
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(inputs.shown->load());
}

}  // namespace
}  // namespace dorv::startup_tests
