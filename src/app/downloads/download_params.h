// What the page sends with download_file; the command dispatcher reads it
// from the page's arguments.
#pragma once

#include <optional>
#include <string>

namespace dorv {

// What the page sends with download_file.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  // The page's language tag; chooses the language of the status messages.
  std::optional<std::string> language;
  bool operator==(const DownloadFileParams&) const = default;
};

}  // namespace dorv
