// The downloads a web view starts itself: each one goes to the download
// hook of the window whose view started it, which chooses the destination
// or cancels it; WebKit's end of a download (failed, then finished) is
// reported to the hook once, as finished with success or not.
#include <libsoup/soup.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/diagnostic.h"
#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

namespace {

constexpr const char* kDownloadKey = "dorv-download";

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  GHashTable* params = nullptr;
  const bool found = soup_message_headers_get_content_disposition(headers, &disposition, &params);
  const bool attachment = found && disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  if (params) g_hash_table_destroy(params);
  return attachment;
}

}  // namespace

bool becomes_download(WebKitResponsePolicyDecision* decision) {
  return is_attachment(webkit_response_policy_decision_get_response(decision)) ||
         !webkit_response_policy_decision_is_mime_type_supported(decision);
}

// One download and what the hook has been told of it; the download owns it.
struct WindowDownloads {
  struct State {
    std::shared_ptr<GtkWebviewWindow> window;
    DownloadHook hook;
    std::optional<Url> url;
    std::filesystem::path destination;
    bool failed = false;
    bool cancelled = false;
    bool finished = false;
  };

  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = view ? app->window_for_view(view) : nullptr;
    if (!window || !window->on_download_) return;

    auto* state = new State{window, window->on_download_, std::nullopt, {}};
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (auto url = Url::parse(uri ? uri : "")) state->url = std::move(*url);
    g_object_set_data_full(G_OBJECT(download), kDownloadKey, state, [](gpointer p) { delete static_cast<State*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->url) {
      diagnostic("A download from an address that does not parse is cancelled");
      state->cancelled = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    DownloadEvent event{DownloadEvent::Kind::Requested, *state->url,
                        suggested_filename ? std::filesystem::path(suggested_filename) : std::filesystem::path()};
    // WebKit writes a transfer to the destination with this added and
    // renames it at the end: the name must leave room for it.
    event.writing_suffix_bytes = sizeof(".wkdownload") - 1;
    const bool allowed = state->hook(state->window, event);
    if (!allowed || event.destination.empty()) {
      state->cancelled = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    // A file already there is never replaced. WebKit's own overwrite guard
    // does not cover every kind of download (blob: ones replace the file),
    // so the backend checks first and fails the download itself.
    state->destination = event.destination;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(event.destination, error))) {
      state->failed = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, event.destination.c_str());
    return TRUE;
  }

  static void on_failed(WebKitDownload*, GError*, gpointer data) { static_cast<State*>(data)->failed = true; }

  static void on_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->cancelled || state->finished || !state->url) return;
    state->finished = true;
    DownloadEvent event{DownloadEvent::Kind::Finished, *state->url, state->destination, !state->failed};
    if (const char* destination = webkit_download_get_destination(download)) event.destination = destination;
    state->hook(state->window, event);
  }
};

void report_downloads(WebKitWebContext* context, GtkApp& app) {
  g_signal_connect(context, "download-started", G_CALLBACK(WindowDownloads::on_started), &app);
}

}  // namespace dorv::shell::gtk
