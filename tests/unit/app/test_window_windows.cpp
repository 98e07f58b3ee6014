// Extra and pop-up windows against the in-memory shell.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/window/builder.h"
#include "app/window/extra_windows.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

using testing::FakeApp;
using testing::FakeAppHandle;
using testing::FakeWindow;
using testing::FakeWindowHandle;
using testing::TempDir;

shell::Url url(const std::string& text) { return shell::Url::parse(text).value(); }

// Describes the single window that the main and extra windows are built from. Only new_window
// varies, as it decides which pop-up addresses may open.
DorvConfig game_config(bool new_window) {
  WindowConfig window;
  window.url = "https://games.example.com/play";
  window.url_type = "web";
  window.width = 1200;
  window.height = 780;
  window.title = "Game";
  window.new_window = new_window;
  DorvConfig config;
  config.windows.push_back(window);
  return config;
}

// The calls of a window without the taskbar icon: whether the process-wide
// icon cell holds an icon depends on which test filled it first.
std::vector<std::string> calls_of(const FakeWindowHandle& window) {
  // Works on a copy, so the window's own record stays complete. It removes every "taskbar_icon"
  // entry and keeps the order of the rest.
  auto calls = window->calls();
  std::erase(calls, "taskbar_icon");
  return calls;
}

class WindowsTest : public ::testing::Test {
 protected:
  // Each test starts with new windows forbidden; those that need them call manage(true) before
  // opening anything.
  void SetUp() override { manage(false); }
  void TearDown() override { app->shutdown(); }

  // Replaces state and app together, so labels count from 1 again. Handles taken earlier belong to
  // the app that was shut down. The state is filled before app->manage() hands it over.
  void manage(bool new_window) {
    auto fresh = std::make_shared<MultiWindowState>();
    fresh->shell_config.product_name = "Wembrick";
    fresh->shell_config.identifier = "com.dorv.test";
    fresh->dorv_config = game_config(new_window);
    state = fresh;
    // On the first call, from SetUp, there is no app to shut down yet.
    if (app) app->shutdown();
    app = FakeApp::create(temp.path());
    app->manage(state);
  }

  // The main window, whose new-window hook serves the pop-up requests.
  FakeWindowHandle main_window() {
    // Can be called repeatedly: an open main window is reused.
    if (auto existing = app->window("dorv")) return existing;
    // Goes through the real builder rather than the fake's, because that installs the new-window
    // hook. The label is passed in, so the main window takes no number and the first pop-up is
    // "dorv-1".
    auto built = create_window_from_config(*app, state->dorv_config, state->shell_config, "dorv");
    EXPECT_TRUE(built.ok());
    return app->window("dorv");
  }

  template <class F>
  std::string stderr_of(F action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  // Declared first so that the folder outlives the app that works in it.
  TempDir temp;
  std::shared_ptr<MultiWindowState> state;
  FakeAppHandle app;
};

TEST_F(WindowsTest, LabelsCountFromOne) {
  EXPECT_EQ(next_window_label(*state), "dorv-1");
  EXPECT_EQ(next_window_label(*state), "dorv-2");
  // The counter holds the last number given out, so 41 leads to "dorv-42".
  state->window_counter = 41;
  EXPECT_EQ(next_window_label(*state), "dorv-42");
}

TEST_F(WindowsTest, LabelsStayDistinctAcrossThreads) {
  // One list per thread, all created up front, so the threads share nothing but the counter and
  // the references to the lists stay valid.
  std::vector<std::vector<std::string>> taken(8);
  std::vector<std::thread> threads;
  for (auto& mine : taken) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) mine.push_back(next_window_label(*state));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& mine : taken) all.insert(mine.begin(), mine.end());
  // 8 threads times 200 labels make 1600; the set drops duplicates, so any label given twice would
  // lower the count.
  EXPECT_EQ(all.size(), 1600u);
  EXPECT_TRUE(all.count("dorv-1600"));
}

TEST_F(WindowsTest, ExtraWindowIsBuiltHiddenAndRevealedAfterTheDelay) {
  // Called directly on the test's thread, so the window exists as soon as it returns.
  open_window_thread(app);
  auto extra = app->window("dorv-1");
  ASSERT_TRUE(extra);
  const auto& settings = extra->settings();
  EXPECT_FALSE(settings.visible);
  // The configured address arrives as an AppPath although it is a full web address; pop-ups use
  // ExternalUrl instead.
  ASSERT_TRUE(std::holds_alternative<shell::AppPath>(settings.url));
  EXPECT_EQ(std::get<shell::AppPath>(settings.url).path, "https://games.example.com/play");
  EXPECT_EQ(app->runtime_fake().delays(), std::vector<std::int64_t>{3000});

  // The fake clock moves only when told to, which lets the test check both sides of the limit:
  // nothing at 2999 ms, the reveal at 3000.
  app->runtime_fake().advance(2999);
  EXPECT_TRUE(extra->calls().empty());
  app->runtime_fake().advance(1);
  EXPECT_EQ(calls_of(extra), (std::vector<std::string>{"show", "icon", "focus"}));
  EXPECT_TRUE(extra->visible());
}

TEST_F(WindowsTest, ExtraWindowAlreadyShownIsLeftAlone) {
  open_window_thread(app);
  auto extra = app->window("dorv-1");
  ASSERT_TRUE(extra);
  // Leaves no entry in the call record, so the empty list below still proves that the timer did
  // nothing.
  extra->set_visible(true);  // as a finished page load would have done
  app->runtime_fake().advance(3000);
  EXPECT_TRUE(extra->calls().empty());
}

TEST_F(WindowsTest, FailedExtraWindowIsDroppedSilentlyAndUsesItsNumber) {
  app->fail_build_of("dorv-1", Error("no display"));
  EXPECT_EQ(stderr_of([&] { open_window_thread(app); }), "");
  EXPECT_EQ(app->window("dorv-1"), nullptr);
  // No reveal is scheduled for a window that was not built.
  EXPECT_EQ(app->runtime_fake().pending(), 0u);
  open_window_thread(app);
  // The label is taken before the build, so the failed attempt used up number 1.
  EXPECT_NE(app->window("dorv-2"), nullptr);
}

TEST_F(WindowsTest, OpenAnotherWindowBuildsOnAThreadOfItsOwn) {
  // Guards builder, which is written on the new thread and read on this one.
  std::mutex mutex;
  std::optional<std::thread::id> builder;
  app->on_window_built([&](const FakeWindowHandle&) {
    std::lock_guard lock(mutex);
    builder = std::this_thread::get_id();
  });
  open_another_window(*app);
  // The build and the scheduling of its reveal happen on that thread.
  for (int i = 0; i < 1000 && app->runtime_fake().pending() == 0; ++i) {
    // Waits at most 1000 times 2 ms, about two seconds, so a missing window ends in a failed check
    // and not in a hang. The reveal is scheduled after the build, so once it is pending the window
    // and builder are set.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_NE(app->window("dorv-1"), nullptr);
  EXPECT_EQ(app->runtime_fake().delays(), std::vector<std::int64_t>{3000});
  std::lock_guard lock(mutex);
  ASSERT_TRUE(builder);
  EXPECT_NE(*builder, std::this_thread::get_id());
}

TEST_F(WindowsTest, ExtraAndPopupWindowsShareOneSequence) {
  // Needed because the pop-up's web address would be denied under the default configuration.
  manage(true);
  auto main = main_window();
  open_window_thread(app);
  auto popup = main->request_new_window(url("https://pop.example.com/"));
  open_window_thread(app);
  ASSERT_TRUE(popup.window);
  // The extra window opened before it has number 1, and the one opened after it gets 3.
  EXPECT_EQ(popup.window->label(), "dorv-2");
  EXPECT_NE(app->window("dorv-1"), nullptr);
  EXPECT_NE(app->window("dorv-3"), nullptr);
}

TEST_F(WindowsTest, WithoutNewWindowOnlyBlankPopupsOpen) {
  struct Case {
    std::string address;
    bool opens;
  };
  const std::vector<Case> cases{
      {"about:blank", true},
      {"about:blank#top", true},
      {"about:blank?x", true},
      {"about:blank#100%", true},
      {"about:srcdoc", false},
      {"about:Blank", false},
      {"https://games.example.com/", false},
      {"http://other.example.org/", false},
      {"about:blank/", false},
  };
  auto main = main_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto before = state->window_counter.load();
    auto response = main->request_new_window(url(c.address));
    EXPECT_EQ(response.window != nullptr, c.opens);
    // A denied request takes no number.
    EXPECT_EQ(state->window_counter.load(), before + (c.opens ? 1 : 0));
  }
}

TEST_F(WindowsTest, PopupIsVisibleAtTheRequestedAddressAndTitledWithItsHost) {
  manage(true);
  struct Case {
    std::string address;
    std::string title;
  };
  // The title is the parsed host: lower case, without port or path, and with the brackets of an
  // IPv6 address. Addresses without a host use their whole text.
  const std::vector<Case> cases{
      {"https://Play.Example.com:8443/level?x=1", "play.example.com"},
      {"about:blank", "about:blank"},
      {"http://[::1]:8080/", "[::1]"},
      {"data:text/html,hi", "data:text/html,hi"},
  };
  auto main = main_window();
  shell::WindowFeatures features;
  // Must come through unchanged in the pop-up's settings.
  features.size = shell::LogicalSize{400, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto response = main->request_new_window(url(c.address), features);
    ASSERT_TRUE(response.window);
    auto popup = app->window(response.window->label());
    const auto& s = popup->settings();
    ASSERT_TRUE(std::holds_alternative<shell::ExternalUrl>(s.url));
    EXPECT_EQ(std::get<shell::ExternalUrl>(s.url).url.to_string(), url(c.address).to_string());
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.focused);
    ASSERT_TRUE(s.features);
    EXPECT_EQ(s.features->size, features.size);
    EXPECT_EQ(popup->title(), c.title);
    // There is no "show", because a pop-up is built visible, while an extra window is revealed
    // later.
    EXPECT_EQ(calls_of(popup), (std::vector<std::string>{"title:" + c.title, "icon", "focus"}));
  }
}

TEST_F(WindowsTest, PopupsOpenFurtherPopupsUnderTheSameRules) {
  auto main = main_window();
  auto first = main->request_new_window(url("about:blank"));
  ASSERT_TRUE(first.window);
  auto popup = app->window(first.window->label());
  // Asks the pop-up itself, which shows that its hook is the same as the main window's: blank
  // opens, a web address does not.
  EXPECT_TRUE(popup->request_new_window(url("about:blank")).window);
  EXPECT_FALSE(popup->request_new_window(url("https://games.example.com/")).window);
}

TEST_F(WindowsTest, PopupBuildFailureIsLoggedAndDenied) {
  auto main = main_window();
  // The main window is already open, so "dorv-1" is the label the pop-up will ask for.
  app->fail_build_of("dorv-1", Error("no display"));
  shell::NewWindowResponse response;
  EXPECT_EQ(stderr_of([&] { response = main->request_new_window(url("about:blank")); }),
            "[Dorv] Failed to open requested window: no display\n");
  EXPECT_FALSE(response.window);
  // A failed build uses up its number, unlike a request denied by the rules.
  EXPECT_EQ(next_window_label(*state), "dorv-2");
}

TEST_F(WindowsTest, PopupTitleAndFocusFailuresAreIgnored) {
  auto main = main_window();
  // Set after the main window was built, so it affects the pop-up alone. It runs before the title
  // and focus are set, so both calls meet the failure.
  app->on_window_built([](const FakeWindowHandle& window) {
    window->fail(FakeWindow::Op::SetTitle, Error("no title"));
    window->fail(FakeWindow::Op::Focus, Error("no focus"));
  });
  shell::NewWindowResponse response;
  EXPECT_EQ(stderr_of([&] { response = main->request_new_window(url("about:blank")); }), "");
  ASSERT_TRUE(response.window);
  // Focus is still tried after the title has failed.
  EXPECT_EQ(calls_of(app->window(response.window->label())),
            (std::vector<std::string>{"title:about:blank", "icon", "focus"}));
}

TEST_F(WindowsTest, ShowWindowIfHidden) {
  struct Case {
    std::string name;
    bool visible;
    bool minimized;
    bool query_fails;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"hidden", false, false, false, {"show", "icon", "focus"}},
      {"visible", true, false, false, {}},
      {"minimised counts as visible", true, true, false, {}},
      {"failed query counts as visible", false, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::WebviewWindowSettings settings;
    // The position in the list gives the labels "dorv-1" to "dorv-4". They must differ because the
    // windows stay open until the end of the test.
    settings.label = "dorv-" + std::to_string(&c - cases.data() + 1);
    settings.visible = c.visible;
    ASSERT_TRUE(app->build_webview_window(std::move(settings)).ok());
    // Computes the label again, because settings was moved from above.
    auto window = app->window("dorv-" + std::to_string(&c - cases.data() + 1));
    window->set_minimized(c.minimized);
    // In this case the window is in fact hidden; an unanswered query must not lead to a reveal.
    if (c.query_fails) window->fail(FakeWindow::Op::IsVisible, Error("gone"));
    show_window_if_hidden(window);
    EXPECT_EQ(calls_of(window), c.calls);
    // Showing or skipping a window must not restore it.
    EXPECT_EQ(window->minimized(), c.minimized);
  }
}

}  // namespace
}  // namespace dorv
