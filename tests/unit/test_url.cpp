#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/url.h"
#include "support/url_cases.h"

namespace dorv::shell {
namespace {

TEST(Url, ReadsAndWritesAddressesAsBrowsersDo) {
  for (const auto& c : testing::kUrlCases) {
    auto url = Url::parse(c.text);
    if (!c.href) {
      ASSERT_FALSE(url.ok()) << c.text << " read as " << url->to_string();
      EXPECT_NE(url.error().message.find("\"" + std::string(c.text) + "\""), std::string::npos) << url.error().message;
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->to_string(), c.href) << c.text;
    // What it writes reads back as the same text.
    auto again = Url::parse(url->to_string());
    ASSERT_TRUE(again.ok()) << url->to_string();
    EXPECT_EQ(again->to_string(), c.href);
  }
}

struct Parts {
  const char* text;
  const char* scheme;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* username;
  const char* password;
  const char* path;
  const char* query;     // nullptr: none
  const char* fragment;  // nullptr: none
};

TEST(Url, SplitsIntoParts) {
  const Parts cases[] = {
      {"https://Example.COM:443/a?b#c", "https", "example.com", std::nullopt, "", "", "/a", "b", "c"},
      {"http://[::1]:8080/", "http", "::1", 8080, "", "", "/", nullptr, nullptr},
      {"https://user:pw@host.example/", "https", "host.example", std::nullopt, "user", "pw", "/", nullptr, nullptr},
      {"https://127.0.0.1:8443", "https", "127.0.0.1", 8443, "", "", "/", nullptr, nullptr},
      {"https://h.example/?#", "https", "h.example", std::nullopt, "", "", "/", "", ""},
      {"https://h.example/a%zz?q=100%#a%", "https", "h.example", std::nullopt, "", "", "/a%zz", "q=100%", "a%"},
      {"http:\\\\H.example\\a", "http", "h.example", std::nullopt, "", "", "/a", nullptr, nullptr},
      {"dorv://localhost/index.html", "dorv", "localhost", std::nullopt, "", "", "/index.html", nullptr, nullptr},
      {"socks5://127.0.0.1", "socks5", "127.0.0.1", std::nullopt, "", "", "", nullptr, nullptr},
      {"localhost:7890", "localhost", "", std::nullopt, "", "", "7890", nullptr, nullptr},
      {"about:blank#top", "about", "", std::nullopt, "", "", "blank", nullptr, "top"},
      {"file:///tmp/x", "file", "", std::nullopt, "", "", "/tmp/x", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.ok()) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    EXPECT_EQ(url->username(), c.username) << c.text;
    EXPECT_EQ(url->password(), c.password) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->has_query(), c.query != nullptr) << c.text;
    EXPECT_EQ(url->query(), c.query ? c.query : "") << c.text;
    EXPECT_EQ(url->has_fragment(), c.fragment != nullptr) << c.text;
    EXPECT_EQ(url->fragment(), c.fragment ? c.fragment : "") << c.text;
  }
}

TEST(Url, DropsSurroundingControlsAndInnerTabsAndLineBreaks) {
  const std::pair<std::string, const char*> cases[] = {
      {"  https://a.example/x\n", "https://a.example/x"},
      {"\x01https://a.example/\x1f", "https://a.example/"},
      {"ht\ttps://a.ex\r\nample/p?q\n", "https://a.example/p?q"},
      // Other controls inside are written encoded, as is text that is not UTF-8.
      {std::string("https://a.example/\0x\x7f", 21), "https://a.example/%00x%7F"},
      {"https://a.example/\xff?\xc3", "https://a.example/%EF%BF%BD?%EF%BF%BD"},
  };
  for (const auto& [text, expected] : cases) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(url->to_string(), expected);
  }
  EXPECT_FALSE(Url::parse(" \t\n").ok());
  EXPECT_FALSE(Url::parse(std::string("https://a\0b/", 12)).ok());
}

}  // namespace
}  // namespace dorv::shell
