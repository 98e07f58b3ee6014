#include "shell/url_pattern.h"

#include <array>
#include <optional>

namespace dorv::shell {

namespace {

Unexpected<Error> invalid(std::string_view pattern, std::string_view reason) {
  return fail("invalid URL pattern \"" + std::string(pattern) + "\": " + std::string(reason));
}

// The first of `stops` in `text` at or after `from` that no backslash
// escapes, or npos.
std::size_t find_unescaped(std::string_view text, std::string_view stops, std::size_t from = 0) {
  // A backslash takes the next character with it, so in "a\?b?c" a search for "?" returns 4, not
  // 2.
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (stops.find(text[i]) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::size_t rfind_unescaped(std::string_view text, char stop) {
  std::size_t found = std::string_view::npos;
  // Scans forward even though the last match is wanted: read from the right, a backslash could be
  // an escape or itself be escaped.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == stop) {
      found = i;
    }
  }
  return found;
}

// Whether `c` may begin a group name after ':' (an identifier start).
bool starts_name(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

void lower_ascii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string_view default_port(std::string_view protocol) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kDefaults{
      {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}}};
  for (const auto& [scheme, port] : kDefaults) {
    if (scheme == protocol) return port;
  }
  return {};
}

}  // namespace

// One piece means no wildcard, so the value must equal it. Otherwise the first piece is fixed to
// the start, the last to the end, and the middle ones must follow in order between them. For
// "a*b*c" and "axbyc", pos starts at 1 and end is 4; "b" is found at 2, pos becomes 3 and the
// value matches.
bool UrlPattern::Component::matches(std::string_view value) const {
  if (pieces.size() == 1) return value == pieces.front();
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // The first and last pieces may not share characters: "ab*ba" needs four, so "aba" fails here
  // although it starts with "ab" and ends with "ba". This also keeps the subtractions below from
  // wrapping.
  if (value.size() < first.size() + last.size()) return false;
  if (value.substr(0, first.size()) != first) return false;
  if (value.substr(value.size() - last.size()) != last) return false;
  // Each middle piece at its leftmost place leaves the most room for the rest.
  std::size_t pos = first.size();
  const std::size_t end = value.size() - last.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = value.find(pieces[i], pos);
    if (found == std::string_view::npos || found + pieces[i].size() > end) return false;
    pos = found + pieces[i].size();
  }
  return true;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern) {
  // Splits one component's text into its literal pieces; "name" is for errors.
  auto component = [pattern](std::string_view raw, std::string_view name) -> Result<Component> {
    Component out;
    // There is at least one piece from the start, so back() is valid and empty text gives {""},
    // which matches just an empty value. "*" gives {"", ""}, which matches anything.
    out.pieces.assign(1, std::string());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '\\') {
        if (i + 1 == raw.size()) return invalid(pattern, "a trailing \"\\\" in the " + std::string(name));
        // The escaped character skips the tests below, so "\*" adds a literal star instead of
        // starting a new piece.
        out.pieces.back() += raw[++i];
      } else if (c == '*') {
        out.pieces.emplace_back();
      } else if (c == '(' || c == ')') {
        return invalid(pattern, "regular-expression groups are not supported");
      } else if (c == '{' || c == '}') {
        return invalid(pattern, "\"{...}\" groups are not supported");
      } else if (c == '+' || c == '?') {
        return invalid(pattern, "the \"" + std::string(1, c) + "\" modifier is not supported");
      } else if (c == ':' && i + 1 < raw.size() && starts_name(static_cast<unsigned char>(raw[i + 1]))) {
        return invalid(pattern, "named groups are not supported");
      } else {
        out.pieces.back() += c;
      }
    }
    return out;
  };
  auto set = [&component](Component& target, std::string_view raw, std::string_view name) -> Result<void> {
    auto compiled = component(raw, name);
    if (!compiled) return fail(compiled.error());
    target = std::move(*compiled);
    return {};
  };

  UrlPattern result;
  result.text_ = std::string(pattern);

  const std::size_t separator = pattern.find("://");
  if (separator == std::string_view::npos) return invalid(pattern, "there is no \"://\"");
  if (separator == 0) return invalid(pattern, "the protocol is empty");
  if (auto r = set(result.protocol_, pattern.substr(0, separator), "protocol"); !r) return fail(r.error());
  for (auto& piece : result.protocol_.pieces) lower_ascii(piece);

  const std::string_view rest = pattern.substr(separator + 3);
  const std::size_t authority_end = std::min(find_unescaped(rest, "/?#"), rest.size());
  std::string_view authority = rest.substr(0, authority_end);

  // The last unescaped "@" ends the user information, so "a@b@host" has the username "a@b".
  if (const std::size_t at = rfind_unescaped(authority, '@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = find_unescaped(userinfo, ":");
    if (auto r = set(result.username_, userinfo.substr(0, colon), "username"); !r) return fail(r.error());
    // Without a colon the password keeps its default and matches anything; with one, even an empty
    // password is compiled and then matches just an empty one.
    if (colon != std::string_view::npos) {
      if (auto r = set(result.password_, userinfo.substr(colon + 1), "password"); !r) return fail(r.error());
    }
  }

  std::string_view hostname = authority;
  std::optional<std::string_view> port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid(pattern, "an unclosed \"[\" in the hostname");
    // For "[::1]:8080", close is 4, which gives the hostname "::1" and leaves ":8080" for the
    // port. The brackets go because Url::host() has none.
    hostname = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid(pattern, "text after the IPv6 address");
      port = after.substr(1);
    }
  } else if (const std::size_t colon = find_unescaped(authority, ":"); colon != std::string_view::npos) {
    // The colon is cut away before component() could see it, so a named group here, as in
    // "host:name", has to be caught now to get the right message.
    if (colon + 1 < authority.size() && starts_name(static_cast<unsigned char>(authority[colon + 1]))) {
      return invalid(pattern, "named groups are not supported");
    }
    hostname = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (auto r = set(result.hostname_, hostname, "hostname"); !r) return fail(r.error());
  for (auto& piece : result.hostname_.pieces) lower_ascii(piece);
  if (port) {
    for (char c : *port) {
      if (!(c >= '0' && c <= '9') && c != '*') return invalid(pattern, "the port is not a number");
    }
    if (auto r = set(result.port_, *port, "port"); !r) return fail(r.error());
    // A literal default port names the URL that gives none.
    const auto& protocol = result.protocol_.pieces;
    auto& port_pieces = result.port_.pieces;
    if (protocol.size() == 1 && port_pieces.size() == 1 && !port_pieces.front().empty() &&
        port_pieces.front() == default_port(protocol.front())) {
      port_pieces.front().clear();
    }
  }

  std::string_view tail = rest.substr(authority_end);
  // The hash is cut off before the search is looked for, so a "?" after the "#" belongs to the
  // hash and does not start a search.
  const std::size_t hash_start = find_unescaped(tail, "#");
  std::string_view hash;
  if (hash_start != std::string_view::npos) {
    hash = tail.substr(hash_start + 1);
    tail = tail.substr(0, hash_start);
  }
  std::string_view search;
  if (const std::size_t search_start = find_unescaped(tail, "?"); search_start != std::string_view::npos) {
    search = tail.substr(search_start + 1);
    tail = tail.substr(0, search_start);
  }
  const std::string_view pathname = tail;

  // An empty or bare "/" pathname and an empty search or hash match anything.
  if (!pathname.empty() && pathname != "/") {
    if (auto r = set(result.pathname_, pathname, "pathname"); !r) return fail(r.error());
  }
  if (!search.empty()) {
    if (auto r = set(result.search_, search, "search"); !r) return fail(r.error());
  }
  if (!hash.empty()) {
    if (auto r = set(result.hash_, hash, "hash"); !r) return fail(r.error());
  }
  return result;
}

bool UrlPattern::matches(const Url& url) const {
  std::string host = url.host();
  lower_ascii(host);
  const std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  return protocol_.matches(url.scheme()) && username_.matches(url.username()) && password_.matches(url.password()) &&
         hostname_.matches(host) && port_.matches(port) && pathname_.matches(url.path()) &&
         search_.matches(url.query()) && hash_.matches(url.fragment());
}

}  // namespace dorv::shell
