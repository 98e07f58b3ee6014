#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/semver.h"

namespace dorv::shell {
namespace {

struct Valid {
  const char* text;
  std::uint64_t major, minor, patch;
  // Identifiers stay text, so "001" keeps its zeros and to_string can give back the exact input.
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

TEST(SemVer, ParsesValidVersions) {
  const Valid cases[] = {
      {"1.0.0", 1, 0, 0, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha.1+build.5", 1, 0, 0, {"alpha", "1"}, {"build", "5"}},
      {"1.2.3-0", 1, 2, 3, {"0"}, {}},
      {"1.2.3-x-y.0a.--", 1, 2, 3, {"x-y", "0a", "--"}, {}},
      {"1.2.3+001.sha-5114f85", 1, 2, 3, {}, {"001", "sha-5114f85"}},  // leading zeros allowed in build
      {"1.0.0-rc.1+b-2", 1, 0, 0, {"rc", "1"}, {"b-2"}},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RefusesInvalidTextNamingIt) {
  for (const char* text : {"",
                           "01.0.0",
                           "1.01.0",
                           "1.0.01",
                           "1.0",
                           "1",
                           "1.0.0.0",
                           "1..0",
                           "1.0.",
                           ".1.0",
                           "1.0.0-",
                           "1.0.0+",
                           "1.0.0-+b",
                           "1.0.0-a..b",
                           "1.0.0-a.",
                           "1.0.0+b..c",
                           "1.0.0+b+c",
                           "v1.0.0",
                           " 1.0.0",
                           "1.0.0 ",
                           "1.0.0-01",
                           "1.0.0-é",
                           "1.0.0-a_b",
                           "-1.0.0",
                           "+1.0.0",
                           "1.a.0",
                           "18446744073709551616.0.0",
                           "0.99999999999999999999.0"}) {
    auto v = SemVer::parse(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_NE(v.error().message.find("\"" + std::string(text) + "\""), std::string::npos) << v.error().message;
  }
}

SemVer v(const char* text) {
  auto parsed = SemVer::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // ASSERT cannot be used in a function that returns a value, so a failed parse is recorded and a
  // default SemVer stands in.
  return parsed.ok() ? *parsed : SemVer{};
}

TEST(SemVer, OrdersByPrecedence) {
  const char* chain[] = {
      "0.9.9",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      EXPECT_TRUE(v(chain[i]) < v(chain[j])) << chain[i] << " < " << chain[j];
      EXPECT_TRUE(v(chain[j]) > v(chain[i])) << chain[j] << " > " << chain[i];
      EXPECT_FALSE(v(chain[i]) == v(chain[j])) << chain[i] << " == " << chain[j];
    }
  }
}

TEST(SemVer, BuildMetadataTakesNoPartInComparison) {
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0-rc.1+a"), v("1.0.0-rc.1"));
  EXPECT_EQ(v("1.0.0+a") <=> v("1.0.0"), std::strong_ordering::equal);
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0+aaa"));
  EXPECT_NE(v("1.0.0-a"), v("1.0.0-A"));
}

}  // namespace
}  // namespace dorv::shell
