// The tray menu and icon, the debounced activation shortcut, second launches
// and the window-group operations.
#include <chrono>
#include <thread>

#include "app/config/multi_window_state.h"
#include "app/startup/second_launch.h"
#include "app/startup/shortcut.h"
#include "app/startup/tray.h"
#include "app/startup/window_group.h"
#include "test_startup_fixture.h"

namespace dorv::startup_tests {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using Tray = shell::TrayIconEvent;

class TrayTest : public AppTest {
 protected:
  window_shown shown = make_window_shown();
};

TEST_F(TrayTest, HideThenShowBringsEveryWindowBackAndFocusesTheMainWindow) {
  auto extra = add_window("dorv-1", true);
  auto main = add_window("dorv", true);
  main->set_minimized(true);

  handle_tray_menu_event(*app, "hide_app", shown, false);
  EXPECT_TRUE(shown->load());
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(extra->visible());

  main->clear_calls();
  extra->clear_calls();
  handle_tray_menu_event(*app, "show_app", shown, false);
  EXPECT_EQ(extra->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon"}));
  EXPECT_EQ(main->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon", "focus"}));
  EXPECT_FALSE(main->minimized());
  EXPECT_TRUE(main->visible());
}

TEST_F(TrayTest, ShowFocusesTheFirstWindowWhenTheMainWindowIsGone) {
  auto first = add_window("dorv-1");
  auto second = add_window("dorv-2");
  show_all_windows(*app);
  EXPECT_EQ(first->calls().back(), "focus");
  EXPECT_NE(second->calls().back(), "focus");
}

TEST_F(TrayTest, QuitSavesTheWindowStateThenExitsWithZero) {
  using enum shell::WindowStateFlag;
  const shell::WindowStateFlags normal = Size | Position | Maximized | Visible | Decorations;
  for (const auto& [fullscreen, flags] : {std::pair{false, normal}, std::pair{true, normal | Fullscreen}}) {
    auto quitting = FakeApp::create(temp.path());
    quitting->fail_window_state_save(Error("disk full"));  // the result is ignored
    handle_tray_menu_event(*quitting, "quit", shown, fullscreen);
    EXPECT_EQ(quitting->saved_window_states(), std::vector<shell::WindowStateFlags>{flags});
    EXPECT_EQ(quitting->exit_calls(), std::vector<int>{0});
    quitting->shutdown();
  }
  EXPECT_FALSE(shown->load());
}

TEST_F(TrayTest, UnknownMenuIdentifiersDoNothing) {
  auto main = add_window("dorv", true);
  for (const char* id : {"", "Quit", "quit ", "hide", "show_app\n", "tray_new_windows"}) {
    handle_tray_menu_event(*app, id, shown, false);
  }
  EXPECT_TRUE(main->calls().empty());
  EXPECT_TRUE(app->exit_calls().empty());
  EXPECT_TRUE(app->saved_window_states().empty());
  EXPECT_EQ(app->build_attempts(), std::vector<std::string>{"dorv"});
  EXPECT_FALSE(shown->load());
}

TEST_F(TrayTest, NewWindowOpensAnotherWindowAndLeavesTheFlag) {
  auto state = std::make_shared<MultiWindowState>();
  state->shell_config = shipped_shell_config();
  state->dorv_config = shipped_config();
  app->manage(state);

  handle_tray_menu_event(*app, "tray_new_window", shown, false);
  // The window is built on a thread of its own.
  for (int i = 0; i < 500 && !app->window("dorv-1"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(app->window("dorv-1"));
  EXPECT_FALSE(shown->load());
}

TEST_F(TrayTest, OnlyALeftButtonReleaseTogglesTheWindows) {
  auto main = add_window("dorv", true);
  const Tray ignored[] = {
      {Tray::Kind::Click, Tray::Button::Left, Tray::ButtonState::Down},
      {Tray::Kind::Click, Tray::Button::Right, Tray::ButtonState::Up},
      {Tray::Kind::Click, Tray::Button::Middle, Tray::ButtonState::Up},
      {Tray::Kind::DoubleClick, Tray::Button::Left, Tray::ButtonState::Up},
      {Tray::Kind::Enter, Tray::Button::Left, Tray::ButtonState::Up},
      {Tray::Kind::Move, Tray::Button::Left, Tray::ButtonState::Up},
      {Tray::Kind::Leave, Tray::Button::Left, Tray::ButtonState::Up},
  };
  for (const auto& event : ignored) handle_tray_icon_event(*app, event, shown);
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(shown->load());

  handle_tray_icon_event(*app, {Tray::Kind::Click, Tray::Button::Left, Tray::ButtonState::Up}, shown);
  EXPECT_EQ(main->calls(), Calls{"hide"});
  EXPECT_TRUE(shown->load());
}

// Which windows are on screen decides between hiding and showing all.
TEST_F(TrayTest, ToggleHidesWhenAnyWindowIsOnScreenElseShows) {
  struct Case {
    const char* name;
    std::function<void(FakeWindow& main, FakeWindow& extra)> arrange;
    bool hides;
  };
  const Case cases[] = {
      {"nothing visible", [](FakeWindow&, FakeWindow&) {}, false},
      {"one of two visible", [](FakeWindow&, FakeWindow& e) { e.set_visible(true); }, true},
      {"visible but minimised",
       [](FakeWindow& m, FakeWindow&) {
         m.set_visible(true);
         m.set_minimized(true);
       },
       false},
      {"failed visibility query counts as hidden",
       [](FakeWindow& m, FakeWindow&) {
         m.set_visible(true);
         m.fail(FakeWindow::Op::IsVisible, Error("gone"));
       },
       false},
      {"failed minimised query counts as not minimised",
       [](FakeWindow& m, FakeWindow&) {
         m.set_visible(true);
         m.set_minimized(true);
         m.fail(FakeWindow::Op::IsMinimized, Error("gone"));
       },
       true},
  };
  for (const auto& c : cases) {
    auto group = FakeApp::create(temp.path());
    auto main = add_window_to(*group, "dorv");
    auto extra = add_window_to(*group, "dorv-1");
    c.arrange(*main, *extra);
    toggle_all_windows(*group);
    if (c.hides) {
      EXPECT_EQ(main->calls(), Calls{"hide"}) << c.name;
      EXPECT_EQ(extra->calls(), Calls{"hide"}) << c.name;
    } else {
      EXPECT_EQ(main->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon", "focus"})) << c.name;
      EXPECT_EQ(extra->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon"})) << c.name;
    }
    group->shutdown();
  }
}

TEST_F(TrayTest, ToggleOfAnEmptyGroupDoesNothing) {
  toggle_all_windows(*app);
  EXPECT_TRUE(app->window_calls().empty());
}

class ShortcutTest : public TrayTest {
 protected:
  void SetUp() override {
    main = add_window("dorv", true);
    configured = shell::parse_shortcut("Ctrl+Shift+K").value();
  }

  // One shortcut event after `after` more of the clock.
  void fire(std::chrono::milliseconds after, const shell::Shortcut& fired,
            shell::ShortcutEvent::State state = shell::ShortcutEvent::State::Pressed) {
    clock.advance(after);
    handle_activation_shortcut(*app, fired, {state}, debounce, shown, configured);
  }
  void fire(std::chrono::milliseconds after, shell::ShortcutEvent::State state = shell::ShortcutEvent::State::Pressed) {
    fire(after, configured, state);
  }
  std::size_t toggles() const { return main->calls().size(); }

  ManualClock clock;
  ShortcutDebounce debounce{[this] { return clock.now; }};
  shell::Shortcut configured;
  FakeWindowHandle main;
};

TEST_F(ShortcutTest, EventsCloserThan300MsToTheLastAcceptedOneAreIgnored) {
  fire(299ms);  // right after set-up created the stamp
  EXPECT_EQ(toggles(), 0u);
  EXPECT_FALSE(shown->load());

  fire(1ms);  // exactly 300 ms after the stamp
  EXPECT_EQ(main->calls(), Calls{"hide"});
  EXPECT_TRUE(shown->load());

  fire(200ms);  // a second press 200 ms later
  EXPECT_EQ(main->calls(), Calls{"hide"});
  fire(300ms);  // 500 ms after the accepted one
  EXPECT_EQ(main->calls().front(), "hide");
  EXPECT_EQ(main->calls()[1], "unminimize");
}

TEST_F(ShortcutTest, PressAndReleaseAreTwoEvents) {
  fire(1s, shell::ShortcutEvent::State::Pressed);
  fire(100ms, shell::ShortcutEvent::State::Released);  // a short tap: the release is swallowed
  EXPECT_EQ(main->calls(), Calls{"hide"});

  main->clear_calls();
  fire(1s, shell::ShortcutEvent::State::Pressed);
  fire(1s, shell::ShortcutEvent::State::Released);  // held for a second: toggles back
  EXPECT_EQ(main->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon", "focus", "hide"}));
}

TEST_F(ShortcutTest, AClockReadingBeforeTheStampCountsAsNoTimeElapsed) {
  fire(-5s);
  EXPECT_EQ(toggles(), 0u);
}

TEST_F(ShortcutTest, AnotherShortcutRestartsTheDebounceWithoutToggling) {
  fire(1s, shell::parse_shortcut("Ctrl+Shift+J").value());
  EXPECT_EQ(toggles(), 0u);
  EXPECT_FALSE(shown->load());
  fire(100ms);  // within 300 ms of the accepted, non-matching event
  EXPECT_EQ(toggles(), 0u);
  fire(200ms);
  EXPECT_EQ(main->calls(), Calls{"hide"});
}

class SecondLaunchTest : public TrayTest {};

TEST_F(SecondLaunchTest, WithoutMultiWindowTheMainWindowIsRestoredShownAndFocused) {
  auto main = add_window("dorv");
  main->set_minimized(true);
  on_second_instance(*app, {"--flag", "x"}, "/tmp", shown, /*multi_window=*/false);
  EXPECT_EQ(main->calls(), (Calls{"unminimize", "show", "icon", "taskbar_icon", "focus"}));
  EXPECT_TRUE(shown->load());
}

TEST_F(SecondLaunchTest, WithoutAMainWindowNothingHappens) {
  auto extra = add_window("dorv-1");
  on_second_instance(*app, {}, "/", shown, /*multi_window=*/false);
  EXPECT_TRUE(extra->calls().empty());
  EXPECT_FALSE(shown->load());
}

TEST_F(SecondLaunchTest, WithMultiWindowAnotherWindowOpens) {
  auto state = std::make_shared<MultiWindowState>();
  state->shell_config = shipped_shell_config();
  state->dorv_config = shipped_config();
  state->window_counter = 4;
  app->manage(state);
  auto main = add_window("dorv");

  on_second_instance(*app, {"ignored"}, "/", shown, /*multi_window=*/true);
  for (int i = 0; i < 500 && !app->window("dorv-5"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(app->window("dorv-5"));
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(shown->load());
}

}  // namespace
}  // namespace dorv::startup_tests
