// The main window's one-time reveal, extra windows shown on load, the close
// button and the exit event.
#include <atomic>
#include <thread>
#include <vector>

#include "app/startup/lifecycle.h"
#include "app/window/extra_windows.h"
#include "test_startup_fixture.h"

namespace dorv::startup_tests {
namespace {

using Event = shell::PageLoadPayload::Event;
using Calls = std::vector<std::string>;

const Calls kRevealed{"show", "icon", "taskbar_icon"};

class RevealTest : public AppTest {
 protected:
  void SetUp() override {
    main = add_window("dorv");
    app->set_page_load_handler([this](const shell::WindowHandle& webview, const shell::PageLoadPayload& payload) {
      handle_page_load(webview, payload, shown, start_hidden);
    });
  }

  window_shown shown = make_window_shown();
  bool start_hidden = false;
  FakeWindowHandle main;
};

TEST_F(RevealTest, TimerRevealsAfterThreeSecondsAndALaterLoadDoesNothing) {
  delayed_reveal_task(*app, main, shown);
  app->runtime_fake().advance(2999);
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(shown->load());

  app->runtime_fake().advance(1);
  EXPECT_EQ(main->calls(), kRevealed);
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(shown->load());

  main->load_page(url("https://games.example.com/"));
  app->runtime_fake().run_all();
  EXPECT_EQ(main->calls(), kRevealed);
}

TEST_F(RevealTest, FinishedLoadRevealsFirstAndTheTimerThenDoesNothing) {
  delayed_reveal_task(*app, main, shown);
  main->load_page(url("https://games.example.com/"), Event::Started);
  app->runtime_fake().run_due();
  EXPECT_TRUE(main->calls().empty()) << "a started load must not reveal";

  app->runtime_fake().advance(1000);
  main->load_page(url("https://games.example.com/"));
  app->runtime_fake().run_due();
  EXPECT_EQ(main->calls(), kRevealed);

  app->runtime_fake().run_all();
  EXPECT_EQ(main->calls(), kRevealed);
}

TEST_F(RevealTest, AboutPagesNeverReveal) {
  for (const char* text : {"about:blank", "ABOUT:blank", "About:srcdoc"}) {
    main->load_page(url(text));
    app->runtime_fake().run_all();
    EXPECT_TRUE(main->calls().empty()) << text;
  }
  EXPECT_FALSE(shown->load());
  // A scheme that merely starts with "about" is an ordinary page.
  main->load_page(url("aboutx:blank"));
  app->runtime_fake().run_all();
  EXPECT_EQ(main->calls(), kRevealed);
}

TEST_F(RevealTest, UserActionBeforeTheTimerWins) {
  delayed_reveal_task(*app, main, shown);
  shown->store(true);  // e.g. "Hide" from the tray
  app->runtime_fake().run_all();
  main->load_page(url("https://games.example.com/"));
  app->runtime_fake().run_all();
  EXPECT_TRUE(main->calls().empty());
}

TEST_F(RevealTest, StartHiddenIgnoresLoadsOfTheMainWindow) {
  start_hidden = true;
  main->load_page(url("https://games.example.com/"));
  app->runtime_fake().run_all();
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(shown->load());
}

TEST_F(RevealTest, ConcurrentAttemptsRevealExactlyOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { show_main_window_once(main, shown); });
  for (auto& t : threads) t.join();
  app->runtime_fake().run_all();
  EXPECT_EQ(main->calls(), kRevealed);
}

TEST_F(RevealTest, ExtraWindowsAreShownOnEveryFinishedLoadWhileHidden) {
  auto extra = add_window("dorv-2");
  extra->load_page(url("https://games.example.com/a"));
  EXPECT_EQ(extra->calls(), (Calls{"show", "icon", "taskbar_icon", "focus"}));

  extra->load_page(url("https://games.example.com/b"));  // already visible
  EXPECT_EQ(extra->calls().size(), 4u);

  extra->set_visible(false);
  extra->clear_calls();
  extra->load_page(url("https://games.example.com/c"));
  EXPECT_EQ(extra->calls(), (Calls{"show", "icon", "taskbar_icon", "focus"}));
  EXPECT_FALSE(shown->load()) << "extra windows do not touch the main window's flag";
  EXPECT_TRUE(main->calls().empty());
}

TEST_F(RevealTest, OtherLabelsAreLeftAlone) {
  for (const char* label : {"dorvx", "Dorv-1", "DORV", "dorv_1"}) {
    auto other = add_window(label);
    other->load_page(url("https://games.example.com/"));
    app->runtime_fake().run_all();
    EXPECT_TRUE(other->calls().empty()) << label;
  }
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(shown->load());
}

class CloseTest : public AppTest {
 protected:
  void install(bool save_url, bool hide_on_close) {
    app->set_window_event_handler(
        [this, save_url, hide_on_close](const shell::WindowHandle& window, shell::WindowEvent& event) {
          handle_window_event(window, event, shown, save_url, hide_on_close);
        });
  }

  window_shown shown = make_window_shown();
};

TEST_F(CloseTest, HideOnCloseSavesFirstThenMinimisesAndHides) {
  auto main = add_window("dorv", true);
  main->set_url(url("https://games.example.com/level/3"));
  install(/*save_url=*/true, /*hide_on_close=*/true);

  EXPECT_FALSE(main->request_close());
  EXPECT_EQ(read_file(last_url_path()), "https://games.example.com/level/3");
  EXPECT_TRUE(main->calls().empty()) << "minimise and hide run as a task, after the save";
  EXPECT_TRUE(shown->load());

  app->runtime_fake().run_all();
  EXPECT_EQ(main->calls(), (Calls{"minimize", "hide"}));
  EXPECT_FALSE(main->gone());
  EXPECT_FALSE(main->visible());
}

TEST_F(CloseTest, WithoutHideOnCloseTheMainWindowClosesAfterSaving) {
  auto main = add_window("dorv", true);
  main->set_url(url("https://games.example.com/level/4"));
  install(/*save_url=*/true, /*hide_on_close=*/false);

  EXPECT_TRUE(main->request_close());
  EXPECT_EQ(read_file(last_url_path()), "https://games.example.com/level/4");
  EXPECT_FALSE(shown->load());
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
}

TEST_F(CloseTest, WithoutSaveUrlNothingIsSaved) {
  auto main = add_window("dorv", true);
  main->set_url(url("https://games.example.com/level/5"));
  install(/*save_url=*/false, /*hide_on_close=*/true);

  EXPECT_FALSE(main->request_close());
  EXPECT_FALSE(std::filesystem::exists(last_url_path()));
}

TEST_F(CloseTest, ExtraWindowsCloseWithoutSavingOrHiding) {
  auto extra = add_window("dorv-1", true);
  extra->set_url(url("https://games.example.com/extra"));
  install(/*save_url=*/true, /*hide_on_close=*/true);

  EXPECT_TRUE(extra->request_close());
  EXPECT_FALSE(std::filesystem::exists(last_url_path()));
  EXPECT_FALSE(shown->load());
}

TEST_F(CloseTest, OtherWindowEventsAreIgnored) {
  auto main = add_window("dorv", true);
  main->set_url(url("https://games.example.com/"));
  install(/*save_url=*/true, /*hide_on_close=*/true);
  for (auto kind :
       {shell::WindowEvent::Kind::Focused, shell::WindowEvent::Kind::Destroyed, shell::WindowEvent::Kind::Other}) {
    EXPECT_FALSE(main->send_event(kind).prevent_close);
  }
  app->runtime_fake().run_all();
  EXPECT_TRUE(main->calls().empty());
  EXPECT_FALSE(std::filesystem::exists(last_url_path()));
}

TEST_F(AppTest, ExitEventSavesTheAddressOnlyWithSaveUrl) {
  auto main = add_window("dorv", true);
  main->set_url(url("https://games.example.com/exit"));

  handle_run_event(*app, shell::RunEvent::Ready, true);
  handle_run_event(*app, shell::RunEvent::ExitRequested, true);
  handle_run_event(*app, shell::RunEvent::Exit, false);
  EXPECT_FALSE(std::filesystem::exists(last_url_path()));

  handle_run_event(*app, shell::RunEvent::Exit, true);
  EXPECT_EQ(read_file(last_url_path()), "https://games.example.com/exit");
}

}  // namespace
}  // namespace dorv::startup_tests
