// URL patterns for the remote pages of the permission grant, such as
// "https://*.*", "https://example.com/*" or "http://localhost:*".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/url.h"

namespace dorv::shell {

// A pattern written as a URL whose components are literal text with "*"
// wildcards (any run of characters, also none); "\" takes the next character
// literally. Named groups (":name"), regular-expression groups ("(...)"),
// braces and the "+" modifier are refused. A component the text does not
// give matches anything, as do an empty or "/" pathname and an empty search
// or hash. Protocol and hostname are lower-cased; a port equal to the
// protocol's default means "no port".
class UrlPattern {
 public:
  // Fails for text it cannot parse (no "://", an unsupported group); the
  // message names the pattern.
  static Result<UrlPattern> compile(std::string_view pattern);

  // Whether every component matches the URL's part: protocol against the
  // scheme, port against its decimal text ("" when absent or the default).
  bool matches(const Url& url) const;

  const std::string& text() const { return text_; }

 private:
  // The literal pieces between the wildcards: "a*b*c" is {"a", "b", "c"}, and
  // a component without a wildcard has exactly one piece.
  struct Component {
    std::vector<std::string> pieces{"", ""};  // "*" by default

    bool matches(std::string_view value) const;
  };

  UrlPattern() = default;

  std::string text_;
  Component protocol_;
  Component username_;
  Component password_;
  Component hostname_;
  Component port_;
  Component pathname_;
  Component search_;
  Component hash_;
};

}  // namespace dorv::shell
