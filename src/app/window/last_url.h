// Last-address memory of the main window.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/shell.h"
#include "shell/url.h"

namespace dorv {

// The file in the application data folder that holds the main window's last
// address.
inline constexpr std::string_view kLastUrlFile = "last-url.txt";

// Writes the main window's current address into the last-address file when
// it is an http or https address. Reports problems on standard error only.
void save_last_url(shell::App& app);

// The remembered http or https address, or nothing. Never fails its caller;
// problems other than a missing file go to standard error. Temporary files
// that interrupted saves left beside the file are removed first.
std::optional<shell::Url> remembered_url(shell::App& app);

// The http or https address a last-address file holds: nothing when the
// file is missing or holds no such address, an error when it does not read
// as UTF-8 text (also when it is not a regular file, or too large to be one
// of ours).
Result<std::optional<shell::Url>> read_last_url(const std::filesystem::path& file);

}  // namespace dorv
