#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace dorv::shell {

std::optional<std::string> brotli_decompress(std::string_view input) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string output;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t available_in = input.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // All input is supplied up front, so a request for more input also ends the loop: the stream is
  // truncated and counts as a failure. Empty input fails in this way.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    output.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  // Bytes left over after the end of the stream make it invalid too.
  const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!ok) return std::nullopt;
  return output;
}

AssetTable::AssetTable(const embedded::AssetFolder& folder)
    : AssetTable(std::vector<Entry>(),
                 std::vector<std::string_view>(folder.script_hashes.begin(), folder.script_hashes.end())) {
  entries_.reserve(folder.assets.size());
  for (const auto& asset : folder.assets) entries_.push_back({asset.key, asset.brotli});
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

AssetTable::AssetTable(std::vector<Entry> entries, std::vector<std::string_view> global_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_hashes)
    : entries_(std::move(entries)), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

// The result points into entries_, so it must not outlive the table. If a key occurs twice, which
// entry is found is unspecified, since std::sort does not keep the order of equals.
const AssetTable::Entry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // The search stops at the first key not less than the wanted one: with "/a" and "/c" in the
  // table, "/b" lands on "/c", so equality needs its own test.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->stored);
}

std::optional<std::string_view> AssetTable::stored(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  return entry->stored;
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

std::vector<std::string> AssetTable::hashes_for_page(std::string_view key) const {
  std::vector<std::string> out(global_hashes_.begin(), global_hashes_.end());
  if (auto it = page_hashes_.find(key); it != page_hashes_.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

}  // namespace dorv::shell
