// The badge commands: the shared counter, the count and label rules, and the
// main window's badge.
#include <limits>

#include "test_invoke_fixture.h"

namespace dorv::invoke_tests {
namespace {

using BadgeTest = InvokeTest;

// Reads the newest entry of the window's call log, which is the badge shown last. An empty log
// gives "(untouched)", a text no test expects, so a command that did not reach the window fails
// the comparison and back() is not called on an empty list.
std::string badge_of(const FakeWindowHandle& window) {
  auto calls = window->calls();
  return calls.empty() ? "(untouched)" : calls.back();
}

TEST_F(BadgeTest, IncrementCountsOnFromTheLastSetCountAndStopsAt99999) {
  ASSERT_TRUE(increment_dock_badge(*app).ok());
  ASSERT_TRUE(increment_dock_badge(*app).ok());
  ASSERT_TRUE(set_dock_badge(*app, 5).ok());
  ASSERT_TRUE(increment_dock_badge(*app).ok());
  EXPECT_EQ(main->calls(), (Texts{"badge:1", "badge:2", "badge:5", "badge:6"}));
  EXPECT_EQ(badge_count.load(), 6);

  struct Case {
    std::int64_t before, after;
  };
  for (const Case c :
       {Case{99999, 99999}, Case{99998, 99999}, Case{-7, 1}, Case{std::numeric_limits<std::int64_t>::max(), 99999}}) {
    badge_count.store(c.before);
    ASSERT_TRUE(increment_dock_badge(*app).ok());
    EXPECT_EQ(badge_count.load(), c.after) << c.before;
    EXPECT_EQ(main->badge(), c.after);
  }
}

TEST_F(BadgeTest, SetShowsCountsWithinRangeAndClearsEverythingElse) {
  struct Case {
    std::optional<std::int64_t> count;
    std::int64_t stored;
    std::string badge;
  };
  // Counts from 1 to 99999 are shown as they are. Unlike an increment, which stops at the bound, a
  // set count of 100000 stores 0 and removes the badge, and still succeeds.
  const Case cases[] = {
      {1, 1, "badge:1"},
      {99999, 99999, "badge:99999"},
      {100000, 0, "badge:none"},
      {0, 0, "badge:none"},
      {-4, 0, "badge:none"},
      {std::numeric_limits<std::int64_t>::min(), 0, "badge:none"},
      {std::nullopt, 0, "badge:none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count ? std::to_string(*c.count) : "none");
    // A seed that no case expects proves that a stored 0 was written by the command and not left
    // by the case before.
    badge_count.store(42);
    ASSERT_TRUE(set_dock_badge(*app, c.count).ok());
    EXPECT_EQ(badge_count.load(), c.stored);
    EXPECT_EQ(badge_of(main), c.badge);
  }
}

TEST_F(BadgeTest, ALabelShowsOnlyWhatReadsAsAnIntegerAndResetsTheCounter) {
  struct Case {
    std::optional<std::string> label;
    std::string badge;
  };
  const Case cases[] = {
      {" 12 ", "badge:12"},
      {"+7", "badge:7"},
      {"007", "badge:7"},
      {"-3", "badge:-3"},
      {"0", "badge:0"},
      {"100000", "badge:100000"},
      {"\t\n\u3000\u00a042\u2003\u2028", "badge:42"},
      {"1 2", "badge:none"},
      {"\u2022", "badge:none"},
      {"abc", "badge:none"},
      {"+-5", "badge:none"},
      {"++5", "badge:none"},
      {"+", "badge:none"},
      {"-", "badge:none"},
      {"1,000", "badge:none"},
      {"\u200b5", "badge:none"},  // zero-width space is no White_Space
      {"", "badge:none"},
      {" \u3000 ", "badge:none"},
      {std::nullopt, "badge:none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label ? *c.label : "none");
    badge_count.store(9);
    ASSERT_TRUE(set_dock_badge_label(*app, c.label).ok());
    EXPECT_EQ(badge_count.load(), 0);
    EXPECT_EQ(badge_of(main), c.badge);
  }

  ASSERT_TRUE(set_dock_badge_label(*app, " 12 ").ok());
  ASSERT_TRUE(increment_dock_badge(*app).ok());
  EXPECT_EQ(main->badge(), 1) << "a label does not move the counter";
}

TEST_F(BadgeTest, ALabelHoldsAtMostSixteenCharactersAfterTrimming) {
  const std::string chinese16 =
      "\u6c49\u5b57\u6c49\u5b57\u6c49\u5b57\u6c49\u5b57\u6c49\u5b57\u6c49\u5b57\u6c49"
      "\u5b57\u6c49\u5b57";
  ASSERT_EQ(chinese16.size(), 48u);
  for (const std::string& label : Texts{"1234567890123456", chinese16, "   1234567890123456\u3000"}) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(set_dock_badge_label(*app, label).ok());
  }
  EXPECT_EQ(main->badge(), 1234567890123456);

  ASSERT_TRUE(set_dock_badge(*app, 3).ok());
  main->clear_calls();
  for (const std::string& label : Texts{"12345678901234567", chinese16 + "x"}) {
    auto result = set_dock_badge_label(*app, label);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Badge label must be 16 characters or fewer");
  }
  EXPECT_EQ(badge_count.load(), 0);
  EXPECT_TRUE(main->calls().empty()) << "the badge shown stays";
}

TEST_F(BadgeTest, ClearRemovesTheBadge) {
  ASSERT_TRUE(set_dock_badge(*app, 8).ok());
  ASSERT_TRUE(clear_dock_badge(*app).ok());
  EXPECT_EQ(badge_count.load(), 0);
  EXPECT_EQ(badge_of(main), "badge:none");
}

TEST_F(BadgeTest, WithoutTheMainWindowEveryCommandFailsAfterMovingTheCounter) {
  // A second window stays open, so the commands could only succeed by wrongly falling back to it.
  auto extra = add_window("dorv-1");
  main->destroy();
  badge_count.store(3);
  // ASSERT_FALSE needs a function returning void and leaves only this lambda when it fails, which
  // also keeps error() from being read on a success.
  auto expect_missing = [](const Result<void>& result) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Main window not found");
  };
  expect_missing(increment_dock_badge(*app));
  EXPECT_EQ(badge_count.load(), 4);
  expect_missing(set_dock_badge(*app, 7));
  EXPECT_EQ(badge_count.load(), 7);
  expect_missing(set_dock_badge_label(*app, "5"));
  EXPECT_EQ(badge_count.load(), 0);
  // The label command has already left 0, so a new seed is needed to see the clear command reset
  // the counter.
  badge_count.store(2);
  expect_missing(clear_dock_badge(*app));
  EXPECT_EQ(badge_count.load(), 0);
  EXPECT_TRUE(extra->calls().empty()) << "only the window labelled dorv carries the badge";
}

TEST_F(BadgeTest, TheShellsErrorIsPassedOnAndTheCounterKept) {
  main->fail(FakeWindow::Op::SetBadgeCount, Error("no session bus"));
  auto result = set_dock_badge(*app, 12);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Failed to set badge count: no session bus");
  // The new count is stored before the window is asked to show it and is not rolled back on
  // failure.
  EXPECT_EQ(badge_count.load(), 12);
}

TEST(BadgeText, IntegersAndWhiteSpace) {
  EXPECT_EQ(parse_badge_integer("+0"), 0);
  EXPECT_EQ(parse_badge_integer("-0"), 0);
  EXPECT_EQ(parse_badge_integer("+9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_badge_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_badge_integer("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_badge_integer("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parse_badge_integer(" 1"), std::nullopt);
  EXPECT_EQ(parse_badge_integer("1\n"), std::nullopt);
  EXPECT_EQ(parse_badge_integer("\xd9\xa3"), std::nullopt);  // Arabic-Indic three

  // Every White_Space character goes from both ends; others stay.
  const std::string all =
      "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  EXPECT_EQ(trim_white_space(all + "a b" + all), "a b");
  EXPECT_EQ(trim_white_space("\ufeffx\u180e"), "\ufeffx\u180e");
  EXPECT_EQ(trim_white_space(all), "");
  // A byte that is not UTF-8 ends the trimming on its side.
  EXPECT_EQ(trim_white_space(" \xff \x80 "), "\xff \x80");
}

}  // namespace
}  // namespace dorv::invoke_tests
