#include "app/window/last_url.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/diagnostic.h"
#include "base/utf8.h"
#include "shell/stored_file.h"

namespace dorv {

namespace {

void cannot_save(const std::string& why) { diagnostic("Could not save the last URL: " + why); }

bool is_web(const shell::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

}  // namespace

void save_last_url(shell::App& app) {
  const auto window = app.get_webview_window("dorv");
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

// ---- the taskbar icon ----

TaskbarIconCell TASKBAR_ICON;

const std::optional<shell::OwnedImage>& TaskbarIconCell::get(shell::App& app) {
  std::call_once(once_, [&] { icon_ = load_taskbar_icon(app); });
  return icon_;
}

std::optional<shell::OwnedImage> load_taskbar_icon(shell::App& app) {
  auto icon = app.executable_icon();
  if (!icon) {
    diagnostic("Failed to resolve the app executable for its taskbar icon: " + icon.error().message);
    return std::nullopt;
  }
  const std::size_t expected = std::size_t{icon->width} * icon->height * 4;
  if (icon->width == 0 || icon->height == 0 || icon->rgba.size() != expected) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) executable = "/proc/self/exe";
    diagnostic("Failed to extract the taskbar icon from " + executable.string() + ".");
    return std::nullopt;
  }
  // A copy, so the cell never depends on who owned the pixels.
  return shell::OwnedImage{icon->width, icon->height, std::string(icon->rgba)};
}

void reapply_window_icon(const shell::WindowHandle& window) { reapply_window_icon(window, TASKBAR_ICON); }

void reapply_window_icon(const shell::WindowHandle& window, TaskbarIconCell& cell) {
  if (!window) return;
  const auto app = window->app();
  if (!app) return;
  if (auto icon = app->default_window_icon()) {
    if (auto set = window->set_icon(*icon); !set) diagnostic("Failed to re-apply the window icon: " + set.error().message);
  }
  const auto& taskbar = cell.get(*app);
  if (!taskbar) return;
  const embedded::Image image{taskbar->width, taskbar->height, taskbar->rgba};
  if (auto set = window->set_taskbar_icon(image); !set) {
    diagnostic("Failed to resolve the window handle for its taskbar icon: " + set.error().message);
  }
}

}  // namespace dorv
