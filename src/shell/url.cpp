#include "shell/url.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/utf8.h"

namespace dorv::shell {

namespace {

constexpr int kEnd = -1;

struct SpecialScheme {
  std::string_view name;
  int default_port;  // -1: none
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
    {"file", -1},
}};

// The name must already be lower case, since the comparison is exact. The pointer refers to the
// static table and stays valid; nullptr means that the scheme gets no special rules.
const SpecialScheme* special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The sets of characters each component writes percent-encoded. Every set
// holds the C0 controls, DEL and all non-ASCII bytes.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c >= 0x7F) return true;
  const auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  const auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return query();
    case EncodeSet::SpecialQuery: return query() || c == '\'';
    case EncodeSet::Path: return path();
    case EncodeSet::Userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 address in decimal, octal ("0" first) or hexadecimal
// ("0x" first); values past 2^32 are held at 2^32 + 1, which no part may be.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kTooLarge = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : text) {
    const bool digit = radix == 16 ? is_hex(c) : (c >= '0' && c < '0' + radix);
    if (!digit) return std::nullopt;
    value = std::min(kTooLarge, value * radix + static_cast<std::uint64_t>(hex_value(c)));
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Whether a host's last label is a number, which makes the host an IPv4
// address (or invalid).
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// ---- IPv6 ----

// The text between the brackets, as eight 16-bit pieces written in the
// shortest form: lower-case hexadecimal, the first longest run of two or
// more zero pieces as "::".
std::optional<std::string> parse_ipv6(std::string_view text) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEnd; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            part = digit;
          } else if (*part == 0) {
            return std::nullopt;
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char buffer[8];
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::snprintf(buffer, sizeof buffer, "%x", address[i]);
    out += buffer;
    if (i != 7) out += ':';
  }
  return out;
}

// ---- domains ----

// A domain in its ASCII form: lower-cased, internationalised labels in their
// "xn--" form (GLib's IDNA conversion, one label at a time). Fails for names
// that have none, and for those that hold a character no host may hold.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII stays ASCII in the conversion: what is forbidden now stays so.
  for (unsigned char c : domain) {
    if (c < 0x80 && is_forbidden_domain_char(c)) return std::nullopt;
  }
  using GText = std::unique_ptr<char, decltype(&g_free)>;
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // Labels end at a dot, also an ideographic or full-width one.
    std::size_t end = start, dot = 0;
    while (end < domain.size() && dot == 0) {
      for (std::string_view mark : {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
        if (domain.substr(end, mark.size()) == mark) dot = mark.size();
      }
      if (dot == 0) ++end;
    }
    const std::string label(domain.substr(start, end - start));
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    std::string converted;
    if (ascii) {
      for (char c : label) converted += lower(c);
    } else {
      GText text(g_hostname_to_ascii(label.c_str()), &g_free);
      if (!text) return std::nullopt;
      converted = text.get();
    }
    // A label in the encoded form must decode to a name that encodes back
    // to it: else the text would not read again.
    for (auto part : split_dots(converted)) {
      if (part.substr(0, 4) != "xn--") continue;
      GText decoded(g_hostname_to_unicode(std::string(part).c_str()), &g_free);
      if (!decoded || !*decoded) return std::nullopt;
      GText again(g_hostname_to_ascii(decoded.get()), &g_free);
      if (!again || part != again.get()) return std::nullopt;
    }
    out += converted;
    if (dot == 0) break;
    out += '.';
    start = end + dot;
  }
  if (out.empty()) return std::nullopt;
  for (unsigned char c : out) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  return out;
}

// A host as written in the URL; an IPv6 address without its brackets.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string host;
    for (unsigned char c : input) {
      if (is_forbidden_host_char(c)) return std::nullopt;
      append_encoded(host, c, EncodeSet::C0Control);
    }
    return host;
  }
  const std::string domain = percent_decode(input);
  if (!utf8::is_valid(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths ----

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

// "C:" or "C|"; normalised only with ":".
bool is_drive_letter(std::string_view text, bool normalised = false) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || (!normalised && text[1] == '|'));
}

Unexpected<Error> invalid(std::string_view text, std::string_view reason) {
  return fail("invalid URL \"" + std::string(text) + "\": " + std::string(reason));
}

}  // namespace

// The basic URL parser's state machine, for absolute URLs (no base URL).
class UrlParser {
 public:
  explicit UrlParser(std::string_view original) : original_(original) {}

  Result<Url> run(std::string_view input) {
    input_ = input;
    enum class State {
      SchemeStart,
      Scheme,
      SpecialAuthoritySlashes,
      SpecialAuthorityIgnoreSlashes,
      PathOrAuthority,
      Authority,
      Host,
      Port,
      File,
      FileSlash,
      FileHost,
      PathStart,
      Path,
      OpaquePath,
      Query,
      Fragment,
    };
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, password_seen = false, inside_brackets = false;
    const SpecialScheme* special = nullptr;
    bool opaque_path = false;
    std::vector<std::string> path;
    const auto slash = [&](int c) { return c == '/' || (special && c == '\\'); };
    const auto ends_authority = [&](int c) { return c == kEnd || c == '?' || c == '#' || slash(c); };
    // Whether `c` begins the query or the fragment, which then follows.
    const auto begins_query_or_fragment = [&](int c) {
      if (c == '?') {
        url_.has_query_ = true;
        state = State::Query;
      } else if (c == '#') {
        url_.has_fragment_ = true;
        state = State::Fragment;
      }
      return c == '?' || c == '#';
    };

    for (p_ = 0;; ++p_) {
      const int c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (!is_alpha(c)) return invalid(original_, "it does not begin with a scheme");
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
          break;

        case State::Scheme:
          if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += lower(static_cast<char>(c));
          } else if (c == ':') {
            url_.scheme_ = std::move(buffer);
            buffer.clear();
            special = special_scheme(url_.scheme_);
            if (url_.scheme_ == "file") {
              state = State::File;
            } else if (special) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++p_;
            } else {
              opaque_path = true;
              state = State::OpaquePath;
            }
          } else {
            return invalid(original_, "it does not begin with a scheme");
          }
          break;

        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && at(p_ + 1) == '/') {
            ++p_;
          } else {
            --p_;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (unsigned char b : buffer) {
              if (b == ':' && !password_seen) {
                password_seen = true;
                continue;
              }
              append_encoded(password_seen ? url_.password_ : url_.username_, b, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (ends_authority(c)) {
            if (at_sign_seen && buffer.empty()) return invalid(original_, "the host is missing");
            p_ -= static_cast<long>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::Host:
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return invalid(original_, "the host is missing");
            if (auto r = set_host(buffer, special); !r) return fail(r.error());
            buffer.clear();
            state = State::Port;
          } else if (ends_authority(c)) {
            --p_;
            if (special && buffer.empty()) return invalid(original_, "the host is missing");
            if (auto r = set_host(buffer, special); !r) return fail(r.error());
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::Port:
          if (is_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (ends_authority(c)) {
            if (!buffer.empty()) {
              unsigned long port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<unsigned long>(d - '0');
                if (port > 65535) return invalid(original_, "the port is out of range");
              }
              if (!(special && static_cast<int>(port) == special->default_port)) {
                url_.port_ = static_cast<std::uint16_t>(port);
              }
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return invalid(original_, "the port is not a number");
          }
          break;

        case State::File:
        case State::FileSlash:
          url_.has_host_ = true;
          if (c == '/' || c == '\\') {
            state = state == State::File ? State::FileSlash : State::FileHost;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileHost:
          if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_drive_letter(buffer)) {
              // Not a host but the path's drive letter: the buffer goes on in the path.
              state = State::Path;
            } else {
              if (!buffer.empty()) {
                if (auto r = set_host(buffer, special); !r) return fail(r.error());
                if (url_.host_ == "localhost") url_.host_.clear();
              }
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::PathStart:
          if (special) {
            state = State::Path;
            if (!slash(c)) --p_;
          } else if (!begins_query_or_fragment(c) && c != kEnd) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;

        case State::Path:
          if (c == kEnd || slash(c) || c == '?' || c == '#') {
            if (is_double_dot(buffer)) {
              // The drive letter of a file path stays.
              if (!(url_.scheme_ == "file" && path.size() == 1 && is_drive_letter(path[0], true)) && !path.empty()) {
                path.pop_back();
              }
              if (!slash(c)) path.emplace_back();
            } else if (is_single_dot(buffer)) {
              if (!slash(c)) path.emplace_back();
            } else {
              if (url_.scheme_ == "file" && path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
              path.push_back(buffer);
            }
            buffer.clear();
            begins_query_or_fragment(c);
          } else {
            append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
          }
          break;

        case State::OpaquePath:
          if (begins_query_or_fragment(c) || c == kEnd) break;
          if (c == ' ') {
            // A space before the query or fragment would be lost when the
            // text is read again, since trailing spaces are dropped.
            const int next = at(p_ + 1);
            url_.path_ += next == '?' || next == '#' ? "%20" : " ";
          } else {
            append_encoded(url_.path_, static_cast<unsigned char>(c), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (c == '#') {
            url_.has_fragment_ = true;
            state = State::Fragment;
          } else if (c != kEnd) {
            append_encoded(url_.query_, static_cast<unsigned char>(c),
                           special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          }
          break;

        case State::Fragment:
          if (c != kEnd) append_encoded(url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
          break;
      }
      if (p_ >= static_cast<long>(input_.size())) break;
    }

    if (!opaque_path) {
      for (const auto& segment : path) url_.path_ += "/" + segment;
      url_.path_needs_dot_ = !url_.has_host_ && path.size() > 1 && path[0].empty();
    }
    return std::move(url_);
  }

 private:
  int at(long i) const {
    return i >= 0 && i < static_cast<long>(input_.size()) ? static_cast<unsigned char>(input_[i]) : kEnd;
  }

  Result<void> set_host(std::string_view text, const SpecialScheme* special) {
    auto host = parse_host(text, special != nullptr);
    if (!host) return invalid(original_, "the host \"" + std::string(text) + "\" is not valid");
    url_.host_ = std::move(*host);
    url_.has_host_ = true;
    return {};
  }

  std::string_view original_;
  std::string_view input_;
  long p_ = 0;
  Url url_;
};

Result<Url> Url::parse(std::string_view text) {
  // As the URL standard does first: drop leading and trailing C0 controls
  // and spaces, and every tab and line break.
  std::string_view trimmed = text;
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!trimmed.empty() && c0_or_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && c0_or_space(trimmed.back())) trimmed.remove_suffix(1);
  std::string input;
  input.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  // Text is read as Unicode: a byte that is not UTF-8 stands for U+FFFD.
  if (!utf8::is_valid(input)) input = utf8::to_lossy(input);
  return UrlParser(text).run(input);
}

std::string Url::printed_host() const { return host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]"; }

std::string Url::to_string() const {
  std::string out = scheme_ + ":";
  if (has_host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += printed_host();
    if (port_) out += ":" + std::to_string(*port_);
  } else if (path_needs_dot_) {
    out += "/.";
  }
  out += path_;
  if (has_query_) out += "?" + query_;
  if (has_fragment_) out += "#" + fragment_;
  return out;
}

}  // namespace dorv::shell
