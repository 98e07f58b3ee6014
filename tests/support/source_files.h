// Reading the project's own files from tests (DORV_SOURCE_DIR is the tree).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace dorv::testing {

// The bytes of a file given by its path inside the source tree; empty when
// it cannot be read.
inline std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(DORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace dorv::testing
