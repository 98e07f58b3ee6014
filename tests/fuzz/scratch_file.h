// A file of the fuzz target's own, in a folder made at the first input (in
// memory where /dev/shm is there) and removed when the run ends: the readers
// under test read real files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace dorv::fuzz {

inline const std::filesystem::path& scratch_folder() {
  // Never destroyed, so that it is still there when the removal runs at exit.
  static const std::filesystem::path* folder = [] {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "dorv-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return new fs::path(pattern);
  }();
  static const bool removed_at_exit = std::atexit([] {
                                        std::error_code ignored;
                                        std::filesystem::remove_all(*folder, ignored);
                                      }) == 0;
  (void)removed_at_exit;
  return *folder;
}

// `name` in the scratch folder, holding exactly the input's bytes.
inline std::filesystem::path scratch_file(const char* name, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = scratch_folder() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return file;
}

}  // namespace dorv::fuzz
