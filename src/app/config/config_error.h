// The error of the configuration readers: what is wrong and where reading
// stopped.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace dorv {

// A reading error: its message and where reading stopped (line and column,
// counted from 1; columns count bytes).
struct ConfigError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // The text is not well-formed JSON, as opposed to a well-formed value that
  // the record refuses.
  bool malformed = false;
  // "{message} at line {line} column {column}"
  std::string to_string() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
};

template <class T>
using ConfigResult = Result<T, ConfigError>;

}  // namespace dorv
