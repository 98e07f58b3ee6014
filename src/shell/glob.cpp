#include "shell/glob.h"

#include "base/utf8.h"

namespace dorv::shell {

namespace {

// Bytes of text that are not well-formed UTF-8 become values past the Unicode
// range: one character each for "?" and "*", equal to nothing in a pattern.
constexpr char32_t kStrayByteBase = 0x110000;

std::vector<char32_t> decode_text(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t n = utf8::decode(text, c);
    // A length of 0 marks a malformed sequence. Exactly one byte is then consumed, so the loop
    // always advances; byte 0xFF becomes 0x1100FF.
    if (n == 0) {
      c = kStrayByteBase + static_cast<unsigned char>(text.front());
      n = 1;
    }
    out.push_back(c);
    text.remove_prefix(n);
  }
  return out;
}

Unexpected<Error> malformed(std::string_view pattern, std::string_view reason) {
  return fail("invalid glob pattern \"" + std::string(pattern) + "\": " + std::string(reason));
}

}  // namespace

bool GlobPattern::Token::matches(char32_t c) const {
  switch (kind) {
    case Kind::Literal: return c == literal;
    case Kind::AnyOne: return true;
    case Kind::AnyRun: return false;
    case Kind::Class: break;
  }
  bool in_class = false;
  for (const auto& range : ranges) {
    if (c >= range.first && c <= range.last) {
      in_class = true;
      break;
    }
  }
  return in_class != negated;
}

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  if (!utf8::is_valid(pattern)) return malformed(pattern, "not valid UTF-8");
  const std::vector<char32_t> chars = decode_text(pattern);

  GlobPattern glob;
  glob.text_ = std::string(pattern);
  std::size_t i = 0;
  while (i < chars.size()) {
    const char32_t c = chars[i];
    Token token;
    if (c == U'*') {
      ++i;
      // A run of stars means the same as one.
      if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::AnyRun) continue;
      token.kind = Token::Kind::AnyRun;
    } else if (c == U'?') {
      ++i;
      token.kind = Token::Kind::AnyOne;
    } else if (c == U'[') {
      std::size_t j = i + 1;
      token.kind = Token::Kind::Class;
      if (j < chars.size() && chars[j] == U'!') {
        token.negated = true;
        ++j;
      }
      // A "]" closes the class only after a first member, so "[]" and "[!]" are rejected as
      // unclosed.
      bool first = true;
      bool closed = false;
      while (j < chars.size()) {
        if (chars[j] == U']' && !first) {
          closed = true;
          ++j;
          break;
        }
        first = false;
        const char32_t low = chars[j];
        // A dash forms a range only when a character other than "]" follows it: "[a-z]" is one
        // range, "[a-]" has the members "a" and "-".
        if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
          const char32_t high = chars[j + 2];
          if (high < low) return malformed(pattern, "reversed range in a class");
          token.ranges.push_back({low, high});
          j += 3;
        } else {
          token.ranges.push_back({low, low});
          ++j;
        }
      }
      if (!closed) return malformed(pattern, "unclosed \"[\"");
      i = j;
    } else {
      ++i;
      // A "]" outside a class also ends up here, as a literal.
      token.literal = c;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::vector<char32_t> chars = decode_text(text);
  const std::size_t n = chars.size();
  const std::size_t m = tokens_.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Greedy matching that, on a mismatch, lets the last star take one more
  // character and retries from there. Earlier stars never need to move.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;
  std::size_t resume = 0;
  while (t < n) {
    if (p < m && tokens_[p].kind == Token::Kind::AnyRun) {
      star = p++;
      resume = t;
    } else if (p < m && tokens_[p].matches(chars[t])) {
      ++p;
      ++t;
    } else if (star != kNone) {
      // With "a*bc" against "abbc", "c" fails on the second "b"; the star then absorbs the first
      // "b", and matching restarts at "b" and succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < m && tokens_[p].kind == Token::Kind::AnyRun) ++p;
  // The text is used up, so any token left other than a star means failure. An empty pattern
  // matches only empty text.
  return p == m;
}

}  // namespace dorv::shell
