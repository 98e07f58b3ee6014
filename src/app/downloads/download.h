// The download command: one GET with the web view's cookies, streamed into a
// new file in the download folder, with status messages in the calling page.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/downloads/download_params.h"
#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

// Called exactly once with the download's outcome, from whichever thread
// ends it.
using DownloadDone = std::function<void(Result<void>)>;

// Runs the download for `window`'s page. `initiator_url` is the origin of
// the document that asked for it (decides which cookies go with a cross-site
// request). Returns once the transfer is under way on a thread of its own,
// or at once after an early failure; `done` reports the outcome.
void download_file(shell::WindowHandle window, shell::AppHandle app, DownloadFileParams params,
                   std::string initiator_url, DownloadDone done);

// The "Cookie" header value for a request to `url` started from a frame at
// `initiator_url`; none without cookies or when the joined text is not a
// valid header value. Waits for the main loop when called elsewhere.
std::optional<std::string> cookie_header_for_url(shell::WebviewWindow& window, const shell::Url& url,
                                                 const std::string& initiator_url);

// name "=" value, as stored.
std::string format_cookie_pair(const shell::Cookie& cookie);

}  // namespace dorv
