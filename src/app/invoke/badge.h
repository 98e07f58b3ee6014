// The badge commands: one process-wide counter shown as the count on the
// main window's launcher entry.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

// The count the badge commands keep, 0..99999 (0: no badge). Read and
// written with sequentially consistent loads and stores; the commands run
// one at a time on the main thread.
extern std::atomic<std::int64_t> badge_count;

inline constexpr std::int64_t kMaxBadgeCount = 99999;
// Labels longer than this many Unicode scalar values are refused.
inline constexpr std::size_t kBadgeLabelLimit = 16;

// The counter plus one, held within 1..99999, shown.
Result<void> increment_dock_badge(shell::App& app);
// A count within 1..99999 is stored and shown; anything else (none
// included) stores 0 and removes the badge.
Result<void> set_dock_badge(shell::App& app, std::optional<std::int64_t> count);
// Stores 0, then shows the trimmed label when it reads as an integer; an
// empty label removes the badge, a label past the limit is refused and the
// badge is left as it was.
Result<void> set_dock_badge_label(shell::App& app, std::optional<std::string> label);
// Stores 0 and removes the badge.
Result<void> clear_dock_badge(shell::App& app);

// The count's decimal digits when `valid` and within 1..99999, else no text.
Result<void> apply_badge_count(shell::App& app, bool valid, std::int64_t count);
// Sets the badge of the window labelled "dorv" from the text read as an
// integer; a text that does not read as one removes the badge. Fails with
// "Main window not found" or "Failed to set badge count: {}".
Result<void> set_main_window_badge(shell::App& app, std::optional<std::string> text);

// An optional "+" or "-", then one or more ASCII digits and nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> parse_badge_integer(std::string_view text);
// The text without leading and trailing characters of Unicode's White_Space
// property. Bytes that are not well-formed UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

}  // namespace dorv
