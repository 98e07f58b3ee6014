#include "app/downloads/file_names.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace dorv {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `text` without Unicode white space at either end. Bytes that are not
// well-formed UTF-8 count as ordinary characters.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t n = utf8::decode(text, c);
    if (n == 0 || !is_white_space(c)) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    const std::string_view last = text.substr(start);
    if (utf8::decode(last, c) != last.size() || !is_white_space(c)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':';
}

// The counter after the stem's last "-": an optional "+" and one or more
// ASCII digits worth at most kMaxNameCounter (leading zeros allowed).
std::optional<std::uint32_t> parse_counter(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxNameCounter) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Whether a cut before `c` would split a character as it is seen: `c` is a
// combining mark, a joiner, a variation selector, an emoji modifier or tag,
// or a Hangul vowel or final that joins the syllable before. The common
// blocks only, which cover decomposed Latin, Greek, Cyrillic, Korean and
// Japanese names and emoji sequences.
bool joins_previous(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489},   {0x1160, 0x11FF},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},
      {0x200C, 0x200D}, {0x20D0, 0x20FF},   {0x3099, 0x309A},   {0xD7B0, 0xD7FF},   {0xFE00, 0xFE0F},
      {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
  };
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The longest start of `text` of at most `max_bytes` bytes that ends between
// two characters, and between two user-perceived characters where one such
// start is not empty. A byte that starts no well-formed sequence counts as a
// character of its own.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t at = 0;
  std::size_t whole = 0;      // the last cut between code points
  std::size_t perceived = 0;  // the last cut between perceived characters
  char32_t previous = 0;
  while (true) {
    char32_t c = 0;
    std::size_t n = utf8::decode(text.substr(at), c);
    if (n == 0) n = 1, c = 0xFFFD;
    whole = at;
    if (!joins_previous(c) && previous != 0x200D) perceived = at;
    if (at + n > max_bytes) break;
    at += n;
    previous = c;
  }
  return text.substr(0, perceived > 0 ? perceived : whole);
}

// The name split as next_file_name counts it: base, counter ("-" and the
// number, or empty) and extension (with its dot, or empty).
struct NameParts {
  std::string_view base, counter, extension;
};

NameParts split_name(std::string_view name) {
  // The extension follows the last dot, unless that dot starts the name.
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  NameParts parts{stem, {}, has_extension ? name.substr(dot) : std::string_view{}};
  const std::size_t dash = stem.rfind('-');
  if (dash != std::string_view::npos && parse_counter(stem.substr(dash + 1))) {
    parts.base = stem.substr(0, dash);
    parts.counter = stem.substr(dash);
  }
  return parts;
}

// The entry at `path` exists, as the link itself when it is one.
bool entry_exists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace

std::string sanitize_file_name(std::string_view requested) {
  // A NUL would end the name where the system reads it.
  std::string replaced(requested);
  std::replace(replaced.begin(), replaced.end(), '\0', '_');
  const std::string_view text = replaced;
  std::size_t end = text.size();
  while (true) {
    std::size_t start = end;
    while (start > 0 && !is_separator(text[start - 1])) --start;
    const std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) {
      if (piece == "." || piece == ".." || starts_with_drive(piece)) break;
      return std::string(piece);
    }
    if (start == 0) break;
    end = start - 1;
  }
  return std::string(kFallbackFileName);
}

Result<std::string> next_file_name(std::string_view name) {
  const NameParts parts = split_name(name);
  std::string next(parts.base);
  if (!parts.counter.empty()) {
    const std::uint32_t counter = *parse_counter(parts.counter.substr(1));
    if (counter == kMaxNameCounter) {
      return fail(Error("No free file name after " + std::string(name) + ": its counter is at the limit " +
                            std::to_string(kMaxNameCounter),
                        ErrorKind::AlreadyExists));
    }
    next.append("-").append(std::to_string(counter + 1));
  } else {
    next.append("-1");
  }
  next.append(parts.extension);
  return next;
}

std::size_t file_name_limit(const std::string& folder) {
#ifdef _WIN32
  // 255 UTF-16 units hold every name of 255 UTF-8 bytes.
  (void)folder;
  return kMaxFileNameBytes;
#else
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) return kMaxFileNameBytes;
  return std::min(static_cast<std::size_t>(limit), kMaxFileNameBytes);
#endif
}

std::string fit_file_name(std::string_view name, std::size_t limit) {
  limit = std::max(limit, kMinFileNameLimit);
  if (name.size() <= limit) return std::string(name);
  const NameParts parts = split_name(name);
  // Room for the longest counter, "-4294967295".
  const std::size_t counter_room = std::max(parts.counter.size(), std::to_string(kMaxNameCounter).size() + 1);
  // The extension takes at most half of what the counter leaves.
  const std::size_t extension_room = std::min(kMaxKeptExtensionBytes + 1, (limit - std::min(limit, counter_room)) / 2);
  const std::string_view extension = cut_at_character(parts.extension, extension_room);
  const std::size_t used = extension.size() + counter_room;
  std::string fitted(cut_at_character(parts.base, limit - std::min(limit, used)));
  fitted.append(parts.counter).append(extension);
  // Cuts only a counter longer than the limit (leading zeros).
  return std::string(cut_at_character(fitted, limit));
}

Result<std::string> unique_download_path(std::string_view path, std::size_t reserved) {
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  const std::string folder(slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1));
  const std::size_t limit = file_name_limit(folder);
  const std::size_t fit_limit = limit - std::min(limit, reserved);
  std::string name = fit_file_name(path.substr(folder.size()), fit_limit);
  while (entry_exists(folder + name)) {
    auto next = next_file_name(name);
    if (!next) return fail(next.error());
    std::string fitted = fit_file_name(*next, fit_limit);
    if (fitted == name) {
      return fail(Error("No free file name after " + name + ": no counted name fits the folder's limit",
                        ErrorKind::AlreadyExists));
    }
    name = std::move(fitted);
  }
  return folder + name;
}

}  // namespace dorv
