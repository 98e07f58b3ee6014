// The application's own origin: pages the shell serves from its asset table
// under a URI scheme of its own ("local" content for the permission grant).
#pragma once

#include <string>
#include <string_view>

#include "shell/url.h"

namespace dorv::shell {

inline constexpr std::string_view kAppScheme = "dorv";
inline constexpr std::string_view kAppHost = "localhost";

inline bool is_app_url(const Url& url) { return url.scheme() == kAppScheme; }

// "dorv://localhost" + path, for an asset path such as "/index.html".
inline std::string app_url(std::string_view path) {
  std::string url = std::string(kAppScheme) + "://" + std::string(kAppHost);
  if (path.empty() || path.front() != '/') url += '/';
  url.append(path);
  return url;
}

}  // namespace dorv::shell
