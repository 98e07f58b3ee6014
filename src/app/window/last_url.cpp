#include "app/window/last_url.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/diagnostic.h"
#include "base/utf8.h"
#include "shell/labels.h"
#include "shell/stored_file.h"

namespace dorv {

namespace {

void cannot_save(const std::string& why) { diagnostic("Could not save the last URL: " + why); }

bool is_web(const shell::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

void save_last_url(shell::App& app) {
  const auto window = app.get_webview_window(shell::kMainWindowLabel);
  if (!window) return;
  const auto dir = app.path().app_data_dir();
  if (!dir) return cannot_save(dir.error().message);
  const std::filesystem::path file = *dir / kLastUrlFile;
  const auto url = window->url();
  if (!url) return cannot_save(url.error().message);
  if (!is_web(*url)) return;
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return cannot_save(error.message());
  if (auto written = shell::write_stored_file(file, url->to_string()); !written) cannot_save(written.error().message);
}

Result<std::optional<shell::Url>> read_last_url(const std::filesystem::path& file) {
  auto text = shell::read_stored_file(file);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<shell::Url>{};
  if (!utf8::is_valid(**text)) return fail("stream did not contain valid UTF-8");
  auto url = shell::Url::parse(**text);
  if (!url || !is_web(*url)) return std::optional<shell::Url>{};
  return std::optional<shell::Url>(std::move(*url));
}

std::optional<shell::Url> remembered_url(shell::App& app) {
  const auto dir = app.path().app_data_dir();
  if (!dir) {
    diagnostic("Could not locate the last URL: " + dir.error().message);
    return std::nullopt;
  }
  const std::filesystem::path file = *dir / kLastUrlFile;
  // What writes that a crash cut short left behind goes at start-up.
  shell::remove_stale_temporaries(file);
  auto url = read_last_url(file);
  if (!url) {
    diagnostic("Could not read the last URL: " + url.error().message);
    return std::nullopt;
  }
  return std::move(*url);
}

}  // namespace dorv
