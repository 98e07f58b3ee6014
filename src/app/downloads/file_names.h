// File names for downloads: a page's requested name reduced to one plain
// name inside the download folder, and a free name for it there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dorv {

// The name used when a request names nothing usable.
inline constexpr std::string_view kFallbackFileName = "download";

// The last piece of `requested` between separators ("/" and "\") that is
// not blank, trimmed of Unicode white space, with every NUL (which no file
// name can hold) replaced by "_". "download" when there is none, when the
// piece is "." or "..", or when it begins with a drive designator ("C:").
// Nothing else is changed. Never empty and never holds a separator or a NUL,
// so joined to a folder it stays there. Its length is left to
// unique_download_path, which knows the folder.
std::string sanitize_file_name(std::string_view requested);

// The largest counter a name can carry; a name at it has no next name.
inline constexpr std::uint32_t kMaxNameCounter = 4294967295U;

// The longest file name, in bytes, that any folder is given: Linux file
// systems hold 255 bytes, and a larger figure (FAT reports 1530 bytes for its
// 255 UTF-16 units) does not hold every name of that many bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Below this, a limit leaves no sensible name; it is taken as this.
inline constexpr std::size_t kMinFileNameLimit = 32;
// Longer extensions are text rather than a file type (see fit_file_name).
inline constexpr std::size_t kMaxKeptExtensionBytes = 32;

// The longest file name, in bytes, that `folder` holds: its file system's own
// limit, at most kMaxFileNameBytes.
std::size_t file_name_limit(const std::string& folder);

// `name` (one path component) in at most `limit` bytes. A name that fits
// comes back unchanged. A longer one keeps its counter ("-7") and extension
// and loses the end of the rest of its stem, cut between characters (never
// inside a UTF-8 sequence, nor before a combining mark or a joined emoji
// part), so that it fits with any counter up to kMaxNameCounter: the names
// counted from it share one stem. Where a name is cut, an extension longer
// than kMaxKeptExtensionBytes (less on a small limit) is cut to that length
// first, so that the stem keeps most of the name.
std::string fit_file_name(std::string_view name, std::size_t limit);

// The name after `name` (one path component): its counter plus one
// ("a-7.txt" -> "a-8.txt"), or "-1" added to the stem ("a.txt" -> "a-1.txt").
// Fails when the counter is already kMaxNameCounter.
Result<std::string> next_file_name(std::string_view name);

// `path` (a folder joined with a file name), its name fitted into the
// folder's limit less `reserved` bytes (room for a suffix the writer adds
// while it writes), when nothing exists there; else the first free name
// counting up with next_file_name, each fitted likewise. Any entry counts as
// taken, a dangling symbolic link included. Only proposes a name: it
// reserves nothing, so the caller creates the file exclusively and asks again
// when another writer took it first. Fails at the counter limit, and when no
// counted name fits (a counter as long as the limit).
Result<std::string> unique_download_path(std::string_view path, std::size_t reserved = 0);

}  // namespace dorv
