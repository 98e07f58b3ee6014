// Helpers for the build-time generators: reading inputs and writing C++
// sources that hold constant data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorv::tools {

std::optional<std::string> read_file(const std::string& path);

// Writes `content` to `path` unless the file already holds exactly it, so
// that an unchanged input does not rebuild what depends on the output.
bool write_if_changed(const std::string& path, const std::string& content);

// A C++ expression of type std::string_view holding `bytes` exactly.
std::string string_view_literal(std::string_view bytes);

// The opening lines of every generated source.
std::string generated_header(std::string_view generator);

}  // namespace dorv::tools
