// The HTTP client's address rules and status texts, and the site rule that
// decides which cookies a download carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/downloads/http_client.h"
#include "app/downloads/same_site.h"

namespace dorv {
namespace {

// Tables of inputs and expected texts are run through the client's pure functions: status phrases,
// request text, redirect targets, referers, ports and sites. Nothing is sent over a network.
// Addresses given as text pass through this helper first. It uses EXPECT because ASSERT cannot be
// used in a function that returns a value, and it hands back a fixed valid address after a failed
// parse, so the remaining rows still run.
shell::Url url(const std::string& text) {
  auto parsed = shell::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : *shell::Url::parse("http://invalid.test/");
}

TEST(HttpStatusText, RegistryPhrasesAndUnknownCodes) {
  // A code without a phrase keeps its number and gets the placeholder, whether it is inside a
  // known class (299, 599) or outside them all (999). 418 belongs to this group, although many
  // lists give it a phrase.
  const std::vector<std::pair<long, std::string>> cases{
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {299, "299 <unknown status code>"},
      {304, "304 Not Modified"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {413, "413 Content Too Large"},
      {418, "418 <unknown status code>"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {599, "599 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(http::status_text(status), text);
}

TEST(HttpAddresses, RequestTextDropsTheFragmentAndEncodesUnsafeBytes) {
  // Encoding works byte by byte, so the two UTF-8 bytes of é become %C3%A9 in the path and in the
  // query alike. An existing %20 is not encoded again to %2520, user information stays, and an
  // empty path becomes "/".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://example.com/a/b?c=d#frag", "http://example.com/a/b?c=d"},
      {"https://example.com/caf\xc3\xa9?q=\xc3\xa9", "https://example.com/caf%C3%A9?q=%C3%A9"},
      {"http://example.com/a%20b", "http://example.com/a%20b"},
      {"http://example.com/\"<x>`", "http://example.com/%22%3Cx%3E%60"},
      {"http://user:pw@example.com:8080/", "http://user:pw@example.com:8080/"},
      {"http://example.com", "http://example.com/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(http::request_text(url(in)), out) << in;
}

TEST(HttpAddresses, LocationsResolveAgainstTheCurrentAddress) {
  // The base has user information, a folder, a last segment and a query, so each row shows which
  // of them survive. "next" replaces "page", "../up" also removes "dir", and "?only=query" keeps
  // the whole path. "//cdn.example.net" keeps only the scheme, so the user information does not
  // travel to another host.
  const std::string base = "http://user:pw@example.com/dir/page?x=1";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/root", "http://user:pw@example.com/root"},
      {"next", "http://user:pw@example.com/dir/next"},
      {"../up?y=2", "http://user:pw@example.com/up?y=2"},
      {"?only=query", "http://user:pw@example.com/dir/page?only=query"},
      {"//cdn.example.net/f.bin", "http://cdn.example.net/f.bin"},
      {"https://other.example.org:8443/f", "https://other.example.org:8443/f"},
      {"  /trimmed  ", "http://user:pw@example.com/trimmed"},
      {"/with space", "http://user:pw@example.com/with%20space"},
      {"file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& [location, resolved] : cases) {
    auto result = http::resolve_location(base, location);
    // ASSERT here, because the next line reads the value, which a failed result does not have.
    ASSERT_TRUE(result.ok()) << location << ": " << result.error().message;
    EXPECT_EQ(*result, resolved) << location;
  }
  // A port above 65535 makes the whole location an error.
  EXPECT_FALSE(http::resolve_location(base, "http://example.com:99999/").ok());
}

TEST(HttpAddresses, RefererOfAFollowedRequest) {
  struct Case {
    std::string from;
    std::string to;
    std::optional<std::string> referer;
  };
  // User information and the fragment are dropped and the query is kept. Going from https to http
  // gives no referer, whether the host stays the same or changes, while http to https and a change
  // of host within https still give one.
  const std::vector<Case> cases{
      {"http://user:pw@example.com/a?q=1#frag", "http://example.com/b", "http://example.com/a?q=1"},
      {"https://example.com/a", "https://cdn.example.net/b", "https://example.com/a"},
      {"http://example.com/a", "https://example.com/b", "http://example.com/a"},
      {"https://example.com/a", "http://example.com/b", std::nullopt},
      {"https://example.com/a", "http://other.example.org/b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::redirect_referer(url(c.from), url(c.to)), c.referer) << c.from;
}

TEST(HttpAddresses, EffectivePorts) {
  // A port in the address wins over the scheme's default, even when it is the other scheme's
  // default, as in the last two rows.
  EXPECT_EQ(http::effective_port(url("http://example.com/")), 80);
  EXPECT_EQ(http::effective_port(url("https://example.com/")), 443);
  EXPECT_EQ(http::effective_port(url("http://example.com:443/")), 443);
  EXPECT_EQ(http::effective_port(url("https://example.com:80/")), 80);
}

TEST(SameSite, SchemeAndRegistrableDomain) {
  const std::vector<std::pair<std::string, std::string>> sites{
      {"https://games.example.com/x", "https://example.com"}, {"https://a.b.example.co.uk/", "https://example.co.uk"},
      {"https://x.github.io/", "https://x.github.io"},        {"http://localhost:3000/", "http://localhost"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1"},         {"http://[::1]:8080/", "http://::1"},
      {"https://EXAMPLE.com./", "https://example.com"},
  };
  for (const auto& [address, site] : sites) EXPECT_EQ(site_of(url(address)), site) << address;
  EXPECT_TRUE(same_site(url("https://a.example.com/"), url("https://b.example.com/")));
  EXPECT_FALSE(same_site(url("https://example.com/"), url("http://example.com/")));
  EXPECT_FALSE(same_site(url("https://10.0.0.1/"), url("https://10.0.0.2/")));
}

}  // namespace
}  // namespace dorv
