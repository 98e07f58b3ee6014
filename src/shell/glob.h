// Glob patterns for window and web-view labels: "*", "?" and bracket classes
// over the Unicode scalar values of UTF-8 text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorv::shell {

// "*" matches any run of characters (also none), "?" exactly one, "[abc]",
// "[a-z]" and "[!abc]" one character of (or not of) a class. A "]" first in a
// class is a member, so "[]]" and "[!]]" name it; "[*]", "[?]" and "[[]" match
// those characters literally. A backslash is an ordinary character.
class GlobPattern {
 public:
  // Fails for malformed patterns (an unclosed "[", a reversed range, text
  // that is not UTF-8); the message names the pattern.
  static Result<GlobPattern> compile(std::string_view pattern);

  // Whether the pattern matches the whole of `text`. Time grows with the
  // product of the lengths at worst, never exponentially.
  bool matches(std::string_view text) const;

  const std::string& text() const { return text_; }

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Class };
    Kind kind = Kind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<Range> ranges;

    bool matches(char32_t c) const;
  };

  GlobPattern() = default;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace dorv::shell
