// The argument records of the page's commands and their JSON readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace dorv {

// What the page sends with download_file.
struct DownloadFileParams {
  std::string url;
  std::string filename;
  // The page's language tag; chooses the language of the status messages.
  std::optional<std::string> language;
};

// What the page sends with send_notification.
struct NotificationParams {
  std::string title;
  std::string body;
  std::string icon;
};

}  // namespace dorv
