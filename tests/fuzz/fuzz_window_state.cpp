// Whatever the window-state file holds, its reader gives an object or a
// reason, never a crash. The object copies, compares and is written out as
// a save writes it (entries updated, indented text), and what is written
// reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "scratch_file.h"
#include "shell/stored_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = dorv::shell::read_stored_object(dorv::fuzz::scratch_file(".window-state.json", data, size));
  if (!state) {
    check(!state.error().message.empty());
    return 0;
  }
  check(state->is_object());
  nlohmann::json saved = *state;
  check(saved == *state);
  for (auto& [label, entry] : saved.items()) {
    if (!entry.is_object()) entry = nlohmann::json::object();
    entry["width"] = 640;
    entry["maximized"] = false;
  }
  const std::string text = saved.dump(2) + "\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto again = dorv::shell::read_stored_object(dorv::fuzz::scratch_file(".window-state.json", bytes, text.size()));
  if (text.size() <= dorv::shell::kStoredFileLimit) {
    check(again.ok());
    check(again->dump(2) + "\n" == text);
  }
  return 0;
}
