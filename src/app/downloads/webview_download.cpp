#include "app/downloads/webview_download.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "app/downloads/download_dir.h"
#include "app/downloads/file_names.h"
#include "app/downloads/messages.h"
#include "base/diagnostic.h"
#include "base/utf8.h"
#include "shell/labels.h"

namespace dorv {

namespace {

// The status messages of this handler carry no language tag: the
// environment alone chooses their language.
void show_status(shell::WebviewWindow& window, DownloadMessage message) {
  show_toast(window, download_message(message, std::nullopt));
}

bool decide_destination(shell::App& app, const shell::WindowHandle& webview, shell::DownloadEvent& event) {
  auto folder = resolve_download_dir(app);
  if (!folder) {
    diagnostic("Failed to resolve download dir: " + folder.error().message);
    // Only the web view's own window is told; no other window stands in.
    if (webview) {
      if (auto window = app.get_webview_window(webview->label())) show_status(*window, DownloadMessage::CannotSave);
    }
    return false;
  }

  const auto requested = requested_download_name(event);
  const std::filesystem::path joined = *folder / sanitize_file_name(requested.value_or(std::string(kFallbackFileName)));
  if (!utf8::is_valid(joined.native())) {
    diagnostic("Download destination is not valid UTF-8");
    return false;
  }

  auto unique = unique_download_path(joined.native(), event.writing_suffix_bytes);
  if (!unique) {
    // Every name of the counting run is taken: nothing may be overwritten,
    // so the download cannot be saved.
    diagnostic("Failed to choose a download name: " + unique.error().message);
    if (webview) {
      if (auto window = app.get_webview_window(webview->label())) show_status(*window, DownloadMessage::CannotSave);
    }
    return false;
  }
  event.destination = std::filesystem::path(std::move(*unique));
  return true;
}

void report_finished(shell::App& app, const shell::WindowHandle& webview, const shell::DownloadEvent& event) {
  shell::WindowHandle window = webview ? app.get_webview_window(webview->label()) : nullptr;
  if (!window) window = app.get_webview_window(shell::kMainWindowLabel);
  if (!window) return;
  show_status(*window, event.success ? DownloadMessage::Succeeded : DownloadMessage::Failed);
}

}  // namespace

std::optional<std::string> last_path_segment(const shell::Url& url) {
  // A segmented path begins with "/"; any other non-empty path is opaque
  // (the text after "blob:" or "data:"), and an empty one has no segments.
  const std::string& path = url.path();
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string segment = path.substr(path.rfind('/') + 1);
  if (segment.empty()) return std::nullopt;
  return segment;
}

std::optional<std::string> requested_download_name(const shell::DownloadEvent& event) {
  const std::string component = event.destination.filename().native();
  // "." and ".." name no file: the address may still give a name.
  if (!component.empty() && component != "." && component != "..") return utf8::to_lossy(component);
  return last_path_segment(event.url);
}

bool handle_webview_download(shell::App& app, const shell::WindowHandle& webview, shell::DownloadEvent& event) {
  switch (event.kind) {
    case shell::DownloadEvent::Kind::Requested: return decide_destination(app, webview, event);
    case shell::DownloadEvent::Kind::Finished: report_finished(app, webview, event); return true;
  }
  return true;
}

}  // namespace dorv
