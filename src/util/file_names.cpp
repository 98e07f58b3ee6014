#include "util/file_names.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "shell/utf8.h"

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

bool is_separator(char c) { return c == '/' || c == '\\' || c == '\0'; }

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

// The entry at `path` exists, as the link itself when it is one.
bool entry_exists(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace

std::string sanitize_file_name(std::string_view requested) {
  std::size_t end = requested.size();
  while (true) {
    std::size_t start = end;
    while (start > 0 && !is_separator(requested[start - 1])) --start;
    const std::string_view piece = trim_white_space(requested.substr(start, end - start));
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
  // The extension follows the last dot, unless that dot starts the name.
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view{};

  std::string next;
  const std::size_t dash = stem.rfind('-');
  const auto counter = dash == std::string_view::npos ? std::nullopt : parse_counter(stem.substr(dash + 1));
  if (counter) {
    if (*counter == kMaxNameCounter) {
      return fail(Error("No free file name after " + std::string(name) + ": its counter is at the limit " +
                            std::to_string(kMaxNameCounter),
                        ErrorKind::AlreadyExists));
    }
    next.append(stem.substr(0, dash)).append("-").append(std::to_string(*counter + 1));
  } else {
    next.append(stem).append("-1");
  }
  if (has_extension) next.append(".").append(extension);
  return next;
}

Result<std::string> unique_download_path(std::string_view path) {
  std::string candidate(path);
#ifdef _WIN32
  const std::size_t slash = candidate.find_last_of("/\\");
#else
  const std::size_t slash = candidate.rfind('/');
#endif
  const std::string folder = slash == std::string::npos ? std::string{} : candidate.substr(0, slash + 1);
  while (entry_exists(candidate)) {
    auto next = next_file_name(std::string_view(candidate).substr(folder.size()));
    if (!next) return fail(next.error());
    candidate = folder + *next;
  }
  return candidate;
}

}  // namespace dorv
