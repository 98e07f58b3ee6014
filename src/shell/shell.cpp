#include "shell/shell.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace dorv::shell {

Result<void> check_proxy_url(const Url& url) {
  if (url.scheme() == "http" || url.scheme() == "socks5") return {};
  return fail(Error("proxy URL scheme must be http or socks5, got '" + url.scheme() + "'", ErrorKind::InvalidInput));
}

std::string proxy_address(const Url& proxy) {
  const std::uint16_t port = proxy.port().value_or(proxy.scheme() == "socks5" ? 1080 : 80);
  return proxy.scheme() + "://" + proxy.printed_host() + ":" + std::to_string(port);
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char matters: tolower is undefined for negative values, which bytes above 127
  // can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Strips spaces and tabs only. A blank text gives an empty one, which the parser reports as an
// error.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Named keys: every spelling maps to one canonical name.
std::optional<std::string> canonical_key(std::string_view token) {
  const std::string t = lower(token);
  if (t.size() == 1) {
    const char c = t[0];
    if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, static_cast<char>(std::toupper(c)));
    static constexpr std::string_view kPunctuation = "`-=[]\\;',./";
    if (kPunctuation.find(c) != std::string_view::npos) return std::string(1, c);
    return std::nullopt;
  }
  if (t[0] == 'f' && t.size() <= 3 && std::all_of(t.begin() + 1, t.end(), ::isdigit)) {
    const int n = std::stoi(t.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  static const std::array<std::pair<std::string_view, std::string_view>, 24> kNames{{
      {"space", "Space"},
      {"enter", "Enter"},
      {"return", "Enter"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "Up"},
      {"arrowup", "Up"},
      {"down", "Down"},
      {"arrowdown", "Down"},
      {"left", "Left"},
      {"arrowleft", "Left"},
      {"right", "Right"},
      {"arrowright", "Right"},
      {"plus", "="},
      {"minus", "-"},
      {"printscreen", "PrintScreen"},
  }};
  for (const auto& [name, key] : kNames) {
    if (t == name) return std::string(key);
  }
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::size_t start = 0;
  const std::string whole = trim(text);
  if (whole.empty()) return fail(Error("the shortcut is empty", ErrorKind::InvalidInput));
  // The bound includes the end so that a trailing plus is noticed: for "K+" start becomes 2, the
  // text's size, and the empty part is refused. With a strict bound it would pass as "K".
  while (start <= whole.size()) {
    auto end = whole.find('+', start);
    // "Ctrl++" names the plus key itself.
    if (end == start && end + 1 == whole.size()) end = std::string::npos;
    const std::string token = trim(whole.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (token.empty()) return fail(Error("the shortcut '" + whole + "' has an empty part", ErrorKind::InvalidInput));
    const std::string t = lower(token);
    // Modifiers may be repeated and may follow the key, since each only sets its flag.
    if (t == "ctrl" || t == "control" || t == "cmdorctrl" || t == "commandorcontrol" || t == "cmdorcontrol" ||
        t == "commandorctrl") {
      shortcut.ctrl = true;
    } else if (t == "shift") {
      shortcut.shift = true;
    } else if (t == "alt" || t == "option") {
      shortcut.alt = true;
    } else if (t == "super" || t == "meta" || t == "cmd" || t == "command") {
      // "cmd" alone means super, whereas "cmdorctrl" above means ctrl.
      shortcut.super = true;
    } else {
      // The plus sign is stored as "=", the same name the word "plus" gets.
      auto key = token == "+" ? std::optional<std::string>("=") : canonical_key(token);
      if (!key) return fail(Error("unknown key '" + token + "' in shortcut '" + whole + "'", ErrorKind::InvalidInput));
      // A second key is refused even when it repeats the first.
      if (have_key) return fail(Error("the shortcut '" + whole + "' names more than one key", ErrorKind::InvalidInput));
      shortcut.key = *key;
      have_key = true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Reached with modifiers alone, as in "Ctrl+Shift".
  if (!have_key) return fail(Error("the shortcut '" + whole + "' names no key", ErrorKind::InvalidInput));
  return shortcut;
}

}  // namespace dorv::shell
