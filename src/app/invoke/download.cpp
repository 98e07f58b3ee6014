#include "app/invoke/download.h"

namespace dorv {

void download_file(shell::WindowHandle, shell::AppHandle, DownloadFileParams, std::string, DownloadDone done) {
  done(fail("download_file is not built yet"));
}

std::optional<std::string> cookie_header_for_url(shell::WebviewWindow&, const shell::Url&, const std::string&) {
  return std::nullopt;
}

std::string format_cookie_pair(const shell::Cookie& cookie) { return cookie.name + "=" + cookie.value; }

}  // namespace dorv
