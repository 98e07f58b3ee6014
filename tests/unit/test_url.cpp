#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/url.h"

namespace dorv::shell {
namespace {

struct Parts {
  const char* text;
  const char* scheme;
  const char* host;
  std::optional<std::uint16_t> port;
  const char* username;
  const char* password;
  const char* path;
  const char* query;   // nullptr: none
  const char* fragment;  // nullptr: none
  const char* serialized;
};

TEST(Url, SplitsIntoParts) {
  const Parts cases[] = {
      {"https://Example.COM:443/a?b#c", "https", "example.com", std::nullopt, "", "", "/a", "b", "c",
       "https://example.com/a?b#c"},
      {"http://[::1]:8080/", "http", "::1", 8080, "", "", "/", nullptr, nullptr, "http://[::1]:8080/"},
      {"http://[FE80::1]/x", "http", "fe80::1", std::nullopt, "", "", "/x", nullptr, nullptr, "http://[fe80::1]/x"},
      {"https://user:pw@host.example/", "https", "host.example", std::nullopt, "user", "pw", "/", nullptr, nullptr,
       "https://user:pw@host.example/"},
      {"dorv://localhost/index.html", "dorv", "localhost", std::nullopt, "", "", "/index.html", nullptr, nullptr,
       "dorv://localhost/index.html"},
      // the host of a scheme of our own keeps its case
      {"DORV://LocalHost/a", "dorv", "LocalHost", std::nullopt, "", "", "/a", nullptr, nullptr,
       "dorv://LocalHost/a"},
      // default ports go, others stay, even with a leading zero written
      {"HTTP://h.example:80", "http", "h.example", std::nullopt, "", "", "/", nullptr, nullptr, "http://h.example/"},
      {"http://h.example:443/", "http", "h.example", 443, "", "", "/", nullptr, nullptr, "http://h.example:443/"},
      {"https://127.0.0.1:8443", "https", "127.0.0.1", 8443, "", "", "/", nullptr, nullptr,
       "https://127.0.0.1:8443/"},
      {"wss://h.example:443/s", "wss", "h.example", std::nullopt, "", "", "/s", nullptr, nullptr, "wss://h.example/s"},
      {"ws://h.example:80", "ws", "h.example", std::nullopt, "", "", "/", nullptr, nullptr, "ws://h.example/"},
      {"ftp://h.example:21", "ftp", "h.example", std::nullopt, "", "", "/", nullptr, nullptr, "ftp://h.example/"},
      {"dorv://localhost:80/", "dorv", "localhost", 80, "", "", "/", nullptr, nullptr, "dorv://localhost:80/"},
      // an empty query or fragment is still there
      {"https://h.example/?#", "https", "h.example", std::nullopt, "", "", "/", "", "", "https://h.example/?#"},
      // escapes stay encoded (GLib upper-cases their hex digits) ...
      {"https://h.example/a%20b%2f?q=%26#%3c", "https", "h.example", std::nullopt, "", "", "/a%20b%2F", "q=%26",
       "%3C", "https://h.example/a%20b%2F?q=%26#%3C"},
      // ... except those of unreserved characters, which GLib decodes
      {"https://h.example/%7Ea?%41", "https", "h.example", std::nullopt, "", "", "/~a", "A", nullptr,
       "https://h.example/~a?A"},
      {"file:///tmp/x", "file", "", std::nullopt, "", "", "/tmp/x", nullptr, nullptr, "file:///tmp/x"},
      {"about:blank", "about", "", std::nullopt, "", "", "blank", nullptr, nullptr, "about:blank"},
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
    EXPECT_EQ(url->to_string(), c.serialized) << c.text;
  }
}

TEST(Url, SerializedFormParsesToTheSameParts) {
  for (const char* text : {"https://user:pw@Host.example:8443/p?q#f", "http://[fe80::1%25eth0]:81/", "dorv://localhost/a"}) {
    auto first = Url::parse(text);
    ASSERT_TRUE(first.ok()) << text;
    auto second = Url::parse(first->to_string());
    ASSERT_TRUE(second.ok()) << first->to_string() << ": " << second.error().message;
    EXPECT_EQ(second->to_string(), first->to_string());
    EXPECT_EQ(second->host(), first->host());
    EXPECT_EQ(second->port(), first->port());
  }
}

TEST(Url, InvalidTextIsAnErrorNamingIt) {
  for (const char* text : {"not a url", "", "http://", "https:", "http:foo", "/relative/path", "//h.example/",
                           "https://h.example:99999/", "https://a b/", "https://[::1/", "https://h%2Fx/"}) {
    auto url = Url::parse(text);
    ASSERT_FALSE(url.ok()) << text;
    EXPECT_NE(url.error().message.find("\"" + std::string(text) + "\""), std::string::npos) << url.error().message;
  }
}

TEST(Url, RefusesAnEmbeddedNul) {
  const std::string text("https://h.example/\0x", 20);
  EXPECT_FALSE(Url::parse(text).ok());
}

}  // namespace
}  // namespace dorv::shell

namespace dorv::shell {
namespace {

TEST(Url, DropsSurroundingControlsAndInnerTabsAndLineBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://a.example/x\n", "https://a.example/x"},
      {"\x01https://a.example/\x1f", "https://a.example/"},
      {"ht\ttps://a.ex\r\nample/p?q\n", "https://a.example/p?q"},
  };
  for (const auto& [text, expected] : cases) {
    auto url = Url::parse(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(url->to_string(), expected);
  }
  EXPECT_FALSE(Url::parse(" \t\n").ok());
}

}  // namespace
}  // namespace dorv::shell
