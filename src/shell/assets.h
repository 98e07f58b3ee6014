// The embedded asset table: the frontend folder's files, kept compressed with
// Brotli and decompressed at each lookup, and their script hashes.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded.h"

namespace dorv::shell {

class AssetTable {
 public:
  struct Entry {
    std::string_view key;     // "/" + the file's path in the folder
    std::string_view stored;  // Brotli bytes, not owned
  };

  AssetTable() = default;
  // References the build's constant data; copies nothing but the index.
  explicit AssetTable(const embedded::AssetFolder& folder);
  AssetTable(std::vector<Entry> entries, std::vector<std::string_view> global_hashes,
             std::map<std::string, std::vector<std::string>, std::less<>> page_hashes = {});

  // The decompressed file, or nothing for an unknown key or bytes that do
  // not decompress.
  std::optional<std::string> get(std::string_view key) const;
  std::optional<std::string_view> stored(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  std::size_t size() const { return entries_.size(); }

  std::span<const std::string_view> global_script_hashes() const { return global_hashes_; }
  // The global hashes, then the page's own.
  std::vector<std::string> hashes_for_page(std::string_view key) const;

 private:
  const Entry* find(std::string_view key) const;

  std::vector<Entry> entries_;  // sorted by key
  std::vector<std::string_view> global_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// Brotli-decompresses `input`, or nothing when it is not a valid stream.
std::optional<std::string> brotli_decompress(std::string_view input);

}  // namespace dorv::shell
