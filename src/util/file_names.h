// File names for downloads: a page's requested name reduced to one plain
// name inside the download folder, and a free name for it there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace dorv {

// The name used when a request names nothing usable.
inline constexpr std::string_view kFallbackFileName = "download";

// The last piece of `requested` between separators ("/", "\" and NUL, which
// no file name can hold) that is not blank, trimmed of Unicode white space.
// "download" when there is none, when the piece is "." or "..", or when it
// begins with a drive designator ("C:"). Nothing else is changed. Never
// empty and never holds a separator, so joined to a folder it stays there.
std::string sanitize_file_name(std::string_view requested);

// The largest counter a name can carry; a name at it has no next name.
inline constexpr std::uint32_t kMaxNameCounter = 4294967295U;

// The name after `name` (one path component): its counter plus one
// ("a-7.txt" -> "a-8.txt"), or "-1" added to the stem ("a.txt" -> "a-1.txt").
// Fails when the counter is already kMaxNameCounter.
Result<std::string> next_file_name(std::string_view name);

// `path` (a folder joined with a file name) when nothing exists there, else
// the first free name counting up with next_file_name. Any entry counts as
// taken, a dangling symbolic link included. Only proposes a name: it
// reserves nothing, so the caller creates the file exclusively and asks again
// when another writer took it first. Fails at the counter limit.
Result<std::string> unique_download_path(std::string_view path);

}  // namespace dorv
