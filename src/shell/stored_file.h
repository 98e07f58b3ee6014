// Files the application keeps between runs (the last address, the window
// state): read with limits, written whole and durably, and cleared of what
// interrupted writes leave behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dorv::shell {

// No stored file of ours comes near this size.
inline constexpr std::size_t kStoredFileLimit = std::size_t{1} << 20;
// A stored JSON text nested deeper than this is corrupt: nothing of ours
// nests so, and deeper values would be copied and written recursively.
inline constexpr std::size_t kStoredJsonDepth = 64;

// The whole content of a stored file, or nothing when there is none. Only a
// regular file (also one a symbolic link names) of at most `limit` bytes
// reads; a folder, a FIFO, a device or a larger file is an error, and
// opening it never blocks.
Result<std::optional<std::string>> read_stored_file(const std::filesystem::path& file,
                                                    std::size_t limit = kStoredFileLimit);

// A stored JSON object: an empty one when the file does not exist; an error
// when it does not read, is not JSON, nests deeper than kStoredJsonDepth or
// holds something other than an object.
Result<nlohmann::json> read_stored_object(const std::filesystem::path& file);

// Writes `content` as the whole of `file`: into a new temporary file beside
// it, flushed to the disk, then renamed over it, and the folder flushed, so
// that after a crash or a power cut the file holds the old or the new
// content, never a part. The temporary file goes on failure.
Result<void> write_stored_file(const std::filesystem::path& file, std::string_view content);

// Removes the temporary files that interrupted writes of `file` left in its
// folder: only names of write_stored_file's pattern, and never one that a
// running writer still holds. With `glib_names`, also the "<name>.XXXXXX"
// files of GLib's writer, which earlier versions used for the file, once
// they are a minute old.
void remove_stale_temporaries(const std::filesystem::path& file, bool glib_names = false);

}  // namespace dorv::shell
