// The view commands: notifications, zoom, reload and history steps, theme.
#include "app/invoke/view.h"
#include "test_invoke_fixture.h"

namespace dorv::invoke_tests {
namespace {

using ViewTest = InvokeTest;
using Op = FakeWindow::Op;

// The leading space, the trailing newline and the empty texts must survive, so nothing may be
// trimmed or replaced by a default on the way to the shell.
TEST_F(ViewTest, NotificationsPassTheTextsUnchanged) {
  ASSERT_TRUE(send_notification(*app, NotificationParams{" New message ", "", ""}).ok());
  ASSERT_TRUE(send_notification(*app, NotificationParams{"t", "body\n", "https://site.example/i.png"}).ok());
  auto shown = app->notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, " New message ");
  EXPECT_EQ(shown[0].body, "");
  EXPECT_EQ(shown[0].icon, "");
  EXPECT_EQ(shown[1].body, "body\n");
  EXPECT_EQ(shown[1].icon, "https://site.example/i.png");

  app->fail_notifications(Error("no notification service"));
  auto failed = send_notification(*app, NotificationParams{"t", "b", "i"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Failed to show notification: no notification service");
}

TEST_F(ViewTest, ZoomIsPercentOverAHundredHeldWithin30And200Percent) {
  const std::pair<double, double> cases[] = {{100, 1.0}, {110, 1.1},  {110.5, 1.105}, {30, 0.3},
                                             {200, 2.0}, {29.9, 0.3}, {25, 0.3},      {0, 0.3},
                                             {-50, 0.3}, {250, 2.0},  {1e308, 2.0}};
  for (const auto& [percent, factor] : cases) {
    ASSERT_TRUE(set_zoom(*main, percent).ok());
    ASSERT_TRUE(main->zoom());
    EXPECT_DOUBLE_EQ(*main->zoom(), factor) << percent;
  }
  main->fail(Op::SetZoom, Error("the window is gone"));
  auto failed = set_zoom(*main, 100);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Failed to set zoom: the window is gone");
}

// Runs webview_navigate and returns what it wrote on standard error.
std::string navigate(FakeWindow& window, const std::string& action, Result<void>& result) {
  ::testing::internal::CaptureStderr();
  // The outcome leaves through `result` because the return value carries the captured text. The
  // capture has to end before the next one starts, as googletest allows one capture of standard
  // error at a time.
  result = webview_navigate(window, action);
  return ::testing::internal::GetCapturedStderr();
}

// The empty script list shows that the history steps went through the web view itself and not
// through the page.
TEST_F(ViewTest, NavigationReloadsOrStepsTheHistoryNatively) {
  Result<void> result;
  for (const std::string action : {"reload", "back", "forward"}) {
    EXPECT_EQ(navigate(*main, action, result), "");
    EXPECT_TRUE(result.ok()) << action;
  }
  EXPECT_EQ(main->calls(), (Texts{"reload", "go_back", "go_forward"}));
  EXPECT_TRUE(main->evaluated_scripts().empty());

  // A reload that fails is logged but still reported as success, so the page sees no error.
  main->fail(Op::Reload, Error("no web view"));
  EXPECT_EQ(navigate(*main, "reload", result), "[Dorv] Failed to reload webview: no web view\n");
  EXPECT_TRUE(result.ok());
}

// The injected failure stays in force, so both steps take the script route. Losing the native
// route is silent because the script still does the work.
TEST_F(ViewTest, AHistoryStepThatCannotReachTheWebViewFallsBackToThePage) {
  main->fail(Op::WithWebview, Error("cannot post to the main loop"));
  Result<void> result;
  EXPECT_EQ(navigate(*main, "back", result), "") << "the first error is not logged";
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(navigate(*main, "forward", result), "");
  EXPECT_EQ(main->evaluated_scripts(), (Texts{"window.history.back()", "window.history.forward()"}));

  // With the script failing too, no route is left. The line then carries the script's error, not
  // the earlier one from the main loop, and the result remains a success.
  main->fail(Op::Eval, Error("the window is gone"));
  EXPECT_EQ(navigate(*main, "back", result), "[Dorv] Failed to step webview history: the window is gone\n");
  EXPECT_TRUE(result.ok());
}

// An unknown action is the caller's error: it comes back in the result with nothing logged, the
// reverse of a failing reload. The window must not be touched.
TEST_F(ViewTest, AnyOtherActionFailsNamingIt) {
  for (const std::string action : {"Reload", "", " back", "BACK", "go"}) {
    Result<void> result;
    EXPECT_EQ(navigate(*main, action, result), "");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "Unknown webview_navigate action '" + action + "' (expected reload|back|forward)");
  }
  EXPECT_TRUE(main->calls().empty());
}

TEST_F(ViewTest, ThemeModeDarkOnlyByteForByteForEveryWindow) {
  auto extra = add_window("dorv-1");
  auto popup = add_window("dorv-2");
  extra->fail(Op::SetTheme, Error("gone"));
  const std::pair<std::string, shell::Theme> cases[] = {{"dark", shell::Theme::Dark},    {"Dark", shell::Theme::Light},
                                                        {"system", shell::Theme::Light}, {"dark", shell::Theme::Dark},
                                                        {"DARK", shell::Theme::Light},   {"", shell::Theme::Light},
                                                        {" dark", shell::Theme::Light}};
  for (const auto& [mode, theme] : cases) {
    update_theme_mode(*app, mode);
    EXPECT_EQ(main->theme(), theme) << mode;
    EXPECT_EQ(popup->theme(), theme) << mode << ": a failing window is skipped";
  }
  EXPECT_EQ(extra->calls().size(), std::size(cases));
}

}  // namespace
}  // namespace dorv::invoke_tests
