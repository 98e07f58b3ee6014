#include <gtest/gtest.h>

#include <string>

#include "shell/glob.h"

namespace dorv::shell {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(GlobPattern, MatchesWholeLabels) {
  const MatchCase cases[] = {
      {"dorv", "dorv", true},
      {"dorv", "dorv-1", false},
      {"dorv", "dor", false},
      {"dorv", "Dorv", false},
      {"dorv-*", "dorv-1", true},
      {"dorv-*", "dorv-", true},
      {"dorv-*", "dorv", false},
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"dorv-[0-9]", "dorv-3", true},
      {"dorv-[0-9]", "dorv-12", false},
      {"dorv-[0-9]*", "dorv-12", true},
      {"dorv-[0-9]*", "dorv-x", false},
      {"?", "", false},
      {"??", "ab", true},
      {"??", "abc", false},
      // the last star backs off until the rest fits
      {"*a*b", "xaybzb", true},
      {"*a*b", "xaybzbc", false},
      {"a*b*c", "abcbc", true},
      {"a*b*c", "acb", false},
      {"**x", "abx", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " against " << c.text;
  }
}

TEST(GlobPattern, Classes) {
  const MatchCase cases[] = {
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[a-cx]", "x", true},
      {"[a-cx]", "d", false},
      {"[!abc]", "d", true},
      {"[!abc]", "a", false},
      {"[!a-z]", "A", true},
      // "]" first in a class is a member
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      // metacharacters in a class are literal
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[?]", "?", true},
      {"[?]", "x", false},
      {"[[]", "[", true},
      // a "-" last in a class is a member, not a range
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      // a backslash is an ordinary character, inside a class or out
      {"\\*", "\\x", true},
      {"\\*", "*", false},
      {"[\\]", "\\", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " against " << c.text;
  }
}

TEST(GlobPattern, CharactersAreScalarValues) {
  const MatchCase cases[] = {
      {"caf?", "café", true},  // "é" is two bytes, one character
      {"caf??", "café", false},
      {"[é]", "é", true},
      {"[à-ê]", "é", true},
      {"[!é]", "é", false},
      {"?", "😀", true},  // four bytes
      {"*é", "ééé", true},
      // stray bytes of text that is not UTF-8 count as one character each
      {"?", "\xff", true},
      {"??", "\xc3", false},
      {"é", "\xc3", false},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " against " << c.text;
  }
}

TEST(GlobPattern, MalformedPatternsAreErrorsNamingThePattern) {
  for (const char* pattern : {"dorv-[0-9", "[", "[]", "[!]", "[!", "a[bc", "[z-a]", "bad\xff"}) {
    auto glob = GlobPattern::compile(pattern);
    ASSERT_FALSE(glob.ok()) << pattern;
    EXPECT_NE(glob.error().message.find(pattern), std::string::npos) << glob.error().message;
  }
}

TEST(GlobPattern, ManyStarsStayFast) {
  // A backtracking matcher that tries every split takes exponential time here.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += "b";
  const std::string text(5000, 'a');
  auto glob = GlobPattern::compile(pattern);
  ASSERT_TRUE(glob.ok());
  EXPECT_FALSE(glob->matches(text));
  EXPECT_TRUE(glob->matches(text + "b"));
}

TEST(GlobPattern, KeepsItsText) {
  auto glob = GlobPattern::compile("dorv-[!0]*");
  ASSERT_TRUE(glob.ok());
  EXPECT_EQ(glob->text(), "dorv-[!0]*");
}

}  // namespace
}  // namespace dorv::shell
