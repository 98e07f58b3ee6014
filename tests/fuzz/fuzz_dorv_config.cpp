// Whatever the configuration reader accepts, the writer writes and the reader
// reads back to an equal record; whatever it refuses, it refuses with a
// position inside the text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/config/config.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_round_trip(const dorv::WindowConfig& window) {
  auto written = dorv::window_config_to_json(window);
  check(written.ok());
  auto again = dorv::window_config_from_json(*written);
  check(again.ok());
  check(*again == window);
}

void check_error(const dorv::ConfigError& error, std::string_view text) {
  check(!error.message.empty());
  check(error.line >= 1 && error.column >= 1);
  check(error.line <= 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto config = dorv::dorv_config_from_json(text); config) {
    for (const auto& window : config->windows) check_round_trip(window);
  } else {
    check_error(config.error(), text);
  }
  if (auto window = dorv::window_config_from_json(text); window) {
    check_round_trip(*window);
  } else {
    check_error(window.error(), text);
  }
  return 0;
}
