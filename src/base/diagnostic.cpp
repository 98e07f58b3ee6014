#include "base/diagnostic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace dorv {

void diagnostic(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 8);
  text.append("[Dorv] ").append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view line, int status) {
  diagnostic(line);
  if (status == kFaultStatus) {
    std::fflush(nullptr);
    std::abort();
  }
  end_process(status);
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace dorv
