#include "app/config/json_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "app/config/json_writer.h"
#include "base/utf8.h"

namespace dorv::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text as an error shows it: in double quotes, with the usual escapes.
std::string quote_for_error(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

ConfigError Reader::malformed_at(std::size_t index, std::string message) const {
  ConfigError error = error_at(index, std::move(message));
  error.malformed = true;
  return error;
}

ConfigError Reader::error_at(std::size_t index, std::string message) const {
  if (index > text_.size()) index = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return ConfigError{std::move(message), line, index - line_start + 1};
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

Status Reader::expect_end() {
  skip_whitespace();
  if (peek() != -1) return fail(malformed_here("trailing characters"));
  return {};
}

Status Reader::enter() {
  if (depth_ >= kMaxDepth) return fail(error_here("recursion limit exceeded"));
  ++depth_;
  return {};
}

Result<bool, ConfigError> Reader::next_element(bool first) {
  skip_whitespace();
  const int c = peek();
  if (c == ']') return false;
  if (c == -1) return fail(malformed_here("EOF while parsing a list"));
  if (!first) {
    if (c != ',') return fail(malformed_here("expected `,` or `]`"));
    advance();
    skip_whitespace();
    if (peek() == ']') return fail(malformed_here("trailing comma"));
  }
  return true;
}

Status Reader::end_array() {
  skip_whitespace();
  const int c = peek();
  if (c == ']') {
    advance();
    return {};
  }
  if (c == -1) return fail(malformed_here("EOF while parsing a list"));
  if (c == ',') {
    advance();
    skip_whitespace();
    if (peek() == ']') return fail(malformed_here("trailing comma"));
    // Another element: well-formed, but more than the record holds.
    return fail(error_here("trailing characters"));
  }
  return fail(malformed_here("trailing characters"));
}

Status Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek();
    if (c == -1) return fail(malformed_here("EOF while parsing a value"));
    if (c != static_cast<unsigned char>(expected)) return fail(malformed_here("expected ident"));
    advance();
  }
  return {};
}

Result<std::string, ConfigError> Reader::parse_string() {
  advance();  // the opening quote
  std::string out;
  for (;;) {
    const int c = peek();
    if (c == -1) return fail(malformed_here("EOF while parsing a string"));
    if (c == '"') {
      advance();
      return out;
    }
    if (c == '\\') {
      advance();
      const int e = peek();
      if (e == -1) return fail(malformed_here("EOF while parsing a string"));
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto read_hex4 = [this]() -> Result<char32_t, ConfigError> {
            char32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              const int h = peek();
              if (h == -1) return fail(malformed_here("EOF while parsing a string"));
              const int d = hex_value(h);
              if (d < 0) return fail(malformed_here("invalid escape"));
              v = (v << 4) | static_cast<char32_t>(d);
              advance();
            }
            return v;
          };
          auto first = read_hex4();
          if (!first) return fail(first.error());
          char32_t cp = *first;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(malformed_at_last("lone trailing surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (peek() != '\\') return fail(malformed_here("lone leading surrogate in hex escape"));
            advance();
            if (peek() != 'u') return fail(malformed_here("lone leading surrogate in hex escape"));
            advance();
            auto second = read_hex4();
            if (!second) return fail(second.error());
            if (*second < 0xDC00 || *second > 0xDFFF)
              return fail(malformed_at_last("lone leading surrogate in hex escape"));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: return fail(malformed_at_last("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) return fail(malformed_here("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c < 0x80) {
      out += static_cast<char>(c);
      advance();
      continue;
    }
    char32_t cp;
    const std::size_t n = utf8::decode(text_.substr(pos_), cp);
    if (n == 0) return fail(malformed_here("invalid UTF-8 in string"));
    out.append(text_.substr(pos_, n));
    pos_ += n;
  }
}

Result<Reader::Number, ConfigError> Reader::parse_number() {
  const std::size_t start = pos_;
  const bool negative = peek() == '-';
  if (negative) advance();
  if (peek() == '0') {
    advance();
    if (is_digit(peek())) return fail(malformed_here("invalid number"));
  } else if (is_digit(peek())) {
    while (is_digit(peek())) advance();
  } else {
    return fail(malformed_here("invalid number"));
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::size_t frac_start = 0, frac_end = 0;
  long long exponent = 0;
  if (peek() == '.') {
    advance();
    if (!is_digit(peek())) return fail(malformed_here("invalid number"));
    frac_start = pos_;
    while (is_digit(peek())) advance();
    frac_end = pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    advance();
    bool exp_negative = false;
    if (peek() == '+' || peek() == '-') {
      exp_negative = peek() == '-';
      advance();
    }
    if (!is_digit(peek())) return fail(malformed_here("invalid number"));
    while (is_digit(peek())) {
      if (exponent < 100000000) exponent = exponent * 10 + (peek() - '0');
      advance();
    }
    if (exp_negative) exponent = -exponent;
    is_float = true;
  }
  const std::string_view digits = text_.substr(start, pos_ - start);
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  if (!is_float) {
    Number n{};
    if (!negative) {
      n.kind = Number::Unsigned;
      if (auto r = std::from_chars(first, last, n.u); r.ec == std::errc{} && r.ptr == last) return n;
    } else {
      n.kind = Number::Signed;
      if (auto r = std::from_chars(first, last, n.i); r.ec == std::errc{} && r.ptr == last) return n;
    }
    // Integers past 64 bits are read as floats.
  }
  Number n{};
  n.kind = Number::Float;
  const auto r = std::from_chars(first, last, n.f);
  if (r.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the first
    // significant digit.
    const std::string_view int_digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
    long long magnitude;
    const auto nz = int_digits.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      magnitude = static_cast<long long>(int_digits.size() - nz);
    } else {
      const std::string_view frac =
          frac_end > frac_start ? text_.substr(frac_start, frac_end - frac_start) : std::string_view{};
      const auto fnz = frac.find_first_not_of('0');
      magnitude = fnz == std::string_view::npos ? 0 : -static_cast<long long>(fnz);
    }
    if (magnitude + exponent > 0) return fail(malformed_at_last("number out of range"));
    n.f = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != last) {
    return fail(malformed_at_last("invalid number"));
  }
  return n;
}

std::string Reader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Float: break;
  }
  return "floating point `" + format_float(n.f) + "`";
}

ConfigError Reader::invalid_type_here(std::string_view expected) {
  skip_whitespace();
  auto make = [&](const std::string& found, bool consumed) {
    std::string message = "invalid type: " + found + ", expected ";
    message.append(expected);
    return consumed ? error_at_last(std::move(message)) : error_here(std::move(message));
  };
  switch (peek()) {
    case -1: return malformed_here("EOF while parsing a value");
    case 'n':
      advance();
      if (auto s = parse_ident("ull"); !s) return s.error();
      return make("null", true);
    case 't':
      advance();
      if (auto s = parse_ident("rue"); !s) return s.error();
      return make("boolean `true`", true);
    case 'f':
      advance();
      if (auto s = parse_ident("alse"); !s) return s.error();
      return make("boolean `false`", true);
    case '"': {
      auto s = parse_string();
      if (!s) return s.error();
      return make("string " + quote_for_error(*s), true);
    }
    case '[': return make("sequence", false);
    case '{': return make("map", false);
    default:
      if (peek() == '-' || is_digit(peek())) {
        auto n = parse_number();
        if (!n) return n.error();
        return make(describe(*n), true);
      }
      return malformed_here("expected value");
  }
}

Status Reader::read_text(std::string& out) {
  skip_whitespace();
  if (peek() != '"') return fail(invalid_type_here("a string"));
  auto s = parse_string();
  if (!s) return fail(s.error());
  out = std::move(*s);
  return {};
}

Status Reader::read_flag(bool& out) {
  skip_whitespace();
  const int c = peek();
  if (c == 't' || c == 'f') {
    advance();
    if (auto s = parse_ident(c == 't' ? "rue" : "alse"); !s) return s;
    out = c == 't';
    return {};
  }
  return fail(invalid_type_here("a boolean"));
}

Status Reader::read_f64(double& out) {
  skip_whitespace();
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail(invalid_type_here("f64"));
  auto n = parse_number();
  if (!n) return fail(n.error());
  switch (n->kind) {
    case Number::Unsigned: out = static_cast<double>(n->u); break;
    case Number::Signed: out = static_cast<double>(n->i); break;
    case Number::Float: out = n->f; break;
  }
  return {};
}

// The integer kinds: a JSON integer that fits, "-0" included; an integer
// that does not fit is an invalid value, a fraction an invalid type.
template <class T>
Status Reader::read_integer(T& out, std::string_view expected) {
  skip_whitespace();
  const int c = peek();
  if (c != '-' && !is_digit(c)) return fail(invalid_type_here(expected));
  const std::size_t start = pos_;
  auto n = parse_number();
  if (!n) return fail(n.error());
  const std::string_view literal = text_.substr(start, pos_ - start);
  auto invalid_value = [&](const std::string& found) {
    return fail(error_at_last("invalid value: " + found + ", expected " + std::string(expected)));
  };
  switch (n->kind) {
    case Number::Unsigned:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(describe(*n));
      out = static_cast<T>(n->u);
      return {};
    case Number::Signed:
      if constexpr (std::is_signed_v<T>) {
        out = static_cast<T>(n->i);
        return {};
      } else {
        if (n->i != 0) return invalid_value(describe(*n));
        out = 0;  // "-0" is the integer 0
        return {};
      }
    case Number::Float:
      // An integer past 64 bits is read as a float, but it is still an
      // integer out of range, not a number of the wrong kind.
      if (literal.find_first_of(".eE") == std::string_view::npos) {
        return invalid_value("integer `" + std::string(literal) + "`");
      }
      break;
  }
  return fail(error_at_last("invalid type: " + describe(*n) + ", expected " + std::string(expected)));
}

Status Reader::read_u32(std::uint32_t& out) { return read_integer(out, "u32"); }

Status Reader::read_i64(std::int64_t& out) { return read_integer(out, "i64"); }

Result<bool, ConfigError> Reader::read_null() {
  skip_whitespace();
  if (peek() != 'n') return false;
  advance();
  if (auto s = parse_ident("ull"); !s) return fail(s.error());
  return true;
}

Status Reader::read_optional_text(std::optional<std::string>& out) {
  auto null = read_null();
  if (!null) return fail(null.error());
  if (*null) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto s = read_text(text); !s) return s;
  out = std::move(text);
  return {};
}

Status Reader::skip_value() {
  skip_whitespace();
  const int c = peek();
  switch (c) {
    case -1: return fail(malformed_here("EOF while parsing a value"));
    case 'n': advance(); return parse_ident("ull");
    case 't': advance(); return parse_ident("rue");
    case 'f': advance(); return parse_ident("alse");
    case '"': {
      auto s = parse_string();
      if (!s) return fail(s.error());
      return {};
    }
    case '[': {
      if (auto s = enter(); !s) return s;
      advance();
      for (bool first = true;; first = false) {
        auto next = next_element(first);
        if (!next) return fail(next.error());
        if (!*next) break;
        if (auto s = skip_value(); !s) return s;
      }
      advance();  // "]"
      leave();
      return {};
    }
    case '{': {
      if (auto s = enter(); !s) return s;
      advance();
      skip_whitespace();
      if (peek() == '}') {
        advance();
        leave();
        return {};
      }
      for (;;) {
        skip_whitespace();
        if (peek() == -1) return fail(malformed_here("EOF while parsing an object"));
        if (peek() != '"') return fail(malformed_here("key must be a string"));
        if (auto k = parse_string(); !k) return fail(k.error());
        skip_whitespace();
        if (peek() == -1) return fail(malformed_here("EOF while parsing an object"));
        if (peek() != ':') return fail(malformed_here("expected `:`"));
        advance();
        if (auto s = skip_value(); !s) return s;
        skip_whitespace();
        if (peek() == ',') {
          advance();
          skip_whitespace();
          if (peek() == '}') return fail(malformed_here("trailing comma"));
          continue;
        }
        if (peek() == '}') {
          advance();
          leave();
          return {};
        }
        if (peek() == -1) return fail(malformed_here("EOF while parsing an object"));
        return fail(malformed_here("expected `,` or `}`"));
      }
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return fail(n.error());
        return {};
      }
      return fail(malformed_here("expected value"));
  }
}

namespace detail {

Status read_object_members(Reader& reader, std::span<const std::string_view> names, std::vector<bool>& seen,
                           void* record, Status (*read_field)(Reader&, void*, std::size_t)) {
  if (auto s = reader.enter(); !s) return s;
  reader.advance();  // "{"
  reader.skip_whitespace();
  if (reader.peek() == '}') {
    reader.advance();
    reader.leave();
    return {};
  }
  for (;;) {
    reader.skip_whitespace();
    if (reader.peek() == -1) return fail(reader.malformed_here("EOF while parsing an object"));
    if (reader.peek() != '"') return fail(reader.malformed_here("key must be a string"));
    std::string key;
    if (auto s = reader.read_text(key); !s) return s;
    std::size_t index = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) {
        index = i;
        break;
      }
    }
    if (index < names.size() && seen[index]) {
      return fail(reader.error_at_last("duplicate field `" + key + "`"));
    }
    reader.skip_whitespace();
    if (reader.peek() == -1) return fail(reader.malformed_here("EOF while parsing an object"));
    if (reader.peek() != ':') return fail(reader.malformed_here("expected `:`"));
    reader.advance();
    if (index < names.size()) {
      if (auto s = read_field(reader, record, index); !s) return s;
      seen[index] = true;
    } else if (auto s = reader.skip_value(); !s) {
      return s;
    }
    reader.skip_whitespace();
    const int c = reader.peek();
    if (c == ',') {
      reader.advance();
      reader.skip_whitespace();
      if (reader.peek() == '}') return fail(reader.malformed_here("trailing comma"));
      continue;
    }
    if (c == '}') {
      reader.advance();
      reader.leave();
      return {};
    }
    if (c == -1) return fail(reader.malformed_here("EOF while parsing an object"));
    return fail(reader.malformed_here("expected `,` or `}`"));
  }
}

ConfigError missing_field(const Reader& reader, std::string_view name) {
  return reader.error_at_last("missing field `" + std::string(name) + "`");
}

ConfigError invalid_length(const Reader& reader, std::size_t index, std::string_view type_name, std::size_t count) {
  return reader.error_here("invalid length " + std::to_string(index) + ", expected " + std::string(type_name) +
                           " with " + std::to_string(count) + " elements");
}

}  // namespace detail

}  // namespace dorv::json
