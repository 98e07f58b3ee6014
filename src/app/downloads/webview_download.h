// The web view's own downloads ("blob:" and "data:" addresses, responses the
// view cannot show): each is moved into the download folder under a clean,
// unique name, or cancelled, and its outcome shown as a toast in the page.
#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"
#include "shell/url.h"

namespace dorv {

// The download hook of every web view the window builder makes. Requested:
// sets the event's destination and answers true, or answers false (cancel)
// when the folder cannot be resolved or the destination is not text.
// Finished: shows Succeeded or Failed in the web view's window, else in the
// main window "dorv"; answers true. Runs on the main thread.
bool handle_webview_download(shell::App& app, const shell::WindowHandle& webview, shell::DownloadEvent& event);

// The name a web-view download asks for, before it is cleaned: the last
// component of the proposed destination (invalid UTF-8 replaced by U+FFFD),
// else the last segment of the address's path as written, else none.
std::optional<std::string> requested_download_name(const shell::DownloadEvent& event);

// The last segment of a URL's path exactly as written (percent escapes kept);
// none for an opaque path ("blob:", "data:") or an empty last segment.
std::optional<std::string> last_path_segment(const shell::Url& url);

}  // namespace dorv
