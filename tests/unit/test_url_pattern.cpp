#include <gtest/gtest.h>

#include <string>

#include "shell/url_pattern.h"

namespace dorv::shell {
namespace {

struct Case {
  const char* pattern;
  const char* url;
  bool matches;
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error().message;
    auto url = Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " against " << c.url;
  }
}

TEST(UrlPattern, AnyDottedHttpsHost) {
  expect_cases({
      {"https://*.*", "https://game.example.com/play?x=1#y", true},
      {"https://*.*", "https://127.0.0.1/", true},
      {"https://*.*", "https://a.example:8443/", true},
      {"https://*.*", "https://user:pw@a.example/", true},
      {"https://*.*", "http://example.com/", false},
      {"https://*.*", "https://localhost/", false},
      {"https://*.*", "dorv://localhost/", false},
      {"https://*.*", "wss://a.example/", false},
  });
}

TEST(UrlPattern, ComponentsNotGivenMatchAnything) {
  expect_cases({
      // no pathname, or a bare "/": any path, query, fragment and port
      {"https://example.com", "https://example.com/a/b?c#d", true},
      {"https://example.com/", "https://example.com:8443/a?c", true},
      {"https://example.com/", "https://other.example/", false},
      // a pathname given is matched as written
      {"https://example.com/a", "https://example.com/a?x", true},
      {"https://example.com/a", "https://example.com/a/b", false},
      {"https://example.com/*", "https://example.com/a/b?q#h", true},
      // an empty search or hash is widened, a given one is not
      {"https://example.com/a?", "https://example.com/a?q=1", true},
      {"https://example.com/a?q=1", "https://example.com/a?q=1", true},
      {"https://example.com/a?q=1", "https://example.com/a?q=2", false},
      {"https://example.com/a?q=1", "https://example.com/a", false},
      {"https://example.com/a#", "https://example.com/a#top", true},
      {"https://example.com/a#top", "https://example.com/a#end", false},
      {"https://example.com/*?q=*#*", "https://example.com/x?q=7#z", true},
      // user information, when given
      {"https://user@example.com", "https://user@example.com/", true},
      {"https://user@example.com", "https://example.com/", false},
      {"https://user:*@example.com", "https://user:secret@example.com/", true},
      {"https://user:pw@example.com", "https://user:other@example.com/", false},
  });
}

TEST(UrlPattern, Ports) {
  expect_cases({
      {"http://localhost:*", "http://localhost:8080/", true},
      {"http://localhost:*", "http://localhost/", true},
      {"http://localhost:*", "http://localhost.example/", false},
      {"http://localhost:8080", "http://localhost:8080/x", true},
      {"http://localhost:8080", "http://localhost:8081/", false},
      {"http://localhost:8080", "http://localhost/", false},
      // the default port is the same as none
      {"https://example.com:443/*", "https://example.com/", true},
      {"https://example.com:443/*", "https://example.com:8443/", false},
      {"http://example.com:443/*", "http://example.com:443/", true},
      {"http://example.com:443/*", "http://example.com/", false},
      // an empty port given means no port
      {"http://localhost:/*", "http://localhost/", true},
      {"http://localhost:/*", "http://localhost:8080/", false},
      {"http://localhost:80*", "http://localhost:8080/", true},
      {"http://[::1]:*", "http://[::1]:9000/", true},
      {"http://[::1]", "http://[::2]/", false},
  });
}

TEST(UrlPattern, WildcardsAndLiterals) {
  expect_cases({
      {"https://*.example.com", "https://a.example.com/", true},
      {"https://*.example.com", "https://a.b.example.com/", true},
      {"https://*.example.com", "https://example.com/", false},
      {"https://*.example.com", "https://a.example.com.evil.test/", false},
      {"https://a*b*c.test", "https://abc.test/", true},
      {"https://a*b*c.test", "https://axxbyyc.test/", true},
      {"https://a*b*c.test", "https://acb.test/", false},
      {"https://ab*ba.test", "https://aba.test/", false},
      {"http*://example.com", "http://example.com/", true},
      {"http*://example.com", "https://example.com/", true},
      {"http*://example.com", "ftp://example.com/", false},
      {"*://example.com", "dorv://example.com/", true},
      // case: the protocol and hostname of either side do not matter
      {"HTTPS://Example.COM/*", "https://example.com/x", true},
      {"https://example.com/*", "https://EXAMPLE.com/x", true},
      {"dorv://localhost/*", "dorv://LOCALHOST/x", true},
      // paths keep their case
      {"https://example.com/A", "https://example.com/a", false},
      // a backslash takes the next character literally
      {"https://example.com/a\\*b", "https://example.com/a*b", true},
      {"https://example.com/a\\*b", "https://example.com/axb", false},
      {"https://example.com/a\\?b", "https://example.com/a%3Fb", false},
      {"https://example.com/r\\:id", "https://example.com/r:id", true},
      // a ":" that starts no name is literal
      {"https://example.com/a:1", "https://example.com/a:1", true},
  });
}

TEST(UrlPattern, RefusesWhatItCannotParse) {
  for (const char* text : {"no scheme here", "", "https//example.com", "://example.com", "https://:host.example",
                           "https://example.com:port", "https://example.com/:id", "https://example.com/(\\d+)",
                           "https://{www.}?example.com", "https://example.com/a+", "https://example.com/a\\",
                           "https://example.com/?a?b", "https://example.com:8x", "https://[::1", "https://[::1]x/"}) {
    auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern.ok()) << text;
    EXPECT_NE(pattern.error().message.find("\"" + std::string(text) + "\""), std::string::npos)
        << pattern.error().message;
  }
}

TEST(UrlPattern, KeepsItsText) {
  auto pattern = UrlPattern::compile("HTTPS://Example.COM/*");
  ASSERT_TRUE(pattern.ok());
  EXPECT_EQ(pattern->text(), "HTTPS://Example.COM/*");
}

}  // namespace
}  // namespace dorv::shell
