#include "app/invoke/badge.h"

#include <charconv>
#include <limits>

#include "base/utf8.h"
#include "shell/labels.h"

namespace dorv {

std::atomic<std::int64_t> badge_count{0};

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed scalar value at the end of `text`, or 0.
std::size_t decode_last(std::string_view text, char32_t& code_point) {
  // A UTF-8 character has at most four bytes, so tails of one to four are tried, and one counts
  // only if a single character fills it. For "a" followed by C2 A0, the tail A0 is no character,
  // while C2 A0 decodes with length 2.
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (utf8::decode(tail, code_point) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  char32_t c;
  while (std::size_t n = utf8::decode(text, c)) {
    if (!is_white_space(c)) break;
    text.remove_prefix(n);
  }
  // Text of white space alone is used up by the first loop; decode_last then returns 0 for the
  // empty rest.
  while (std::size_t n = decode_last(text, c)) {
    if (!is_white_space(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

std::optional<std::int64_t> parse_badge_integer(std::string_view text) {
  // One sign at most; from_chars takes "-" but not "+".
  std::size_t digits_from = 0;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    digits_from = 1;
  }
  // A digit must follow the sign. This refuses "+-5", which from_chars would otherwise read as -5
  // once the plus is removed.
  if (text.size() <= digits_from || text[digits_from] < '0' || text[digits_from] > '9') return std::nullopt;
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow sets the error code, and "12a" leaves ptr at the "a", short of the end.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

Result<void> set_main_window_badge(shell::App& app, std::optional<std::string> text) {
  auto window = app.get_webview_window(shell::kMainWindowLabel);
  if (!window) return fail("Main window not found");
  const std::optional<std::int64_t> count = text ? parse_badge_integer(*text) : std::nullopt;
  if (auto set = window->set_badge_count(count); !set) {
    return fail("Failed to set badge count: " + set.error().message);
  }
  return {};
}

Result<void> apply_badge_count(shell::App& app, bool valid, std::int64_t count) {
  std::optional<std::string> text;
  if (valid && count >= 1 && count <= kMaxBadgeCount) text = std::to_string(count);
  return set_main_window_badge(app, std::move(text));
}

Result<void> increment_dock_badge(shell::App& app) {
  const std::int64_t current = badge_count.load();
  // Adding 1 to the largest value would be signed overflow, so it is held before the clamp. A
  // count of 99999 gives 100000 here and is clamped back to 99999.
  const std::int64_t sum = current == std::numeric_limits<std::int64_t>::max() ? current : current + 1;
  const std::int64_t next = sum < 1 ? 1 : sum > kMaxBadgeCount ? kMaxBadgeCount : sum;
  badge_count.store(next);
  return apply_badge_count(app, true, next);
}

Result<void> set_dock_badge(shell::App& app, std::optional<std::int64_t> count) {
  const bool valid = count && *count >= 1 && *count <= kMaxBadgeCount;
  badge_count.store(valid ? *count : 0);
  return apply_badge_count(app, valid, valid ? *count : 0);
}

Result<void> set_dock_badge_label(shell::App& app, std::optional<std::string> label) {
  // Happens before the label is checked, so even a refused label resets the count and the next
  // increment shows 1.
  badge_count.store(0);
  // The view points into label's own storage, which must stay unchanged until the text is copied
  // below.
  const std::string_view trimmed = label ? trim_white_space(*label) : std::string_view{};
  if (trimmed.empty()) return set_main_window_badge(app, std::nullopt);
  if (utf8::count_scalars(trimmed) > kBadgeLabelLimit) {
    return fail("Badge label must be " + std::to_string(kBadgeLabelLimit) + " characters or fewer");
  }
  return set_main_window_badge(app, std::string(trimmed));
}

Result<void> clear_dock_badge(shell::App& app) {
  badge_count.store(0);
  return apply_badge_count(app, false, 0);
}

}  // namespace dorv
