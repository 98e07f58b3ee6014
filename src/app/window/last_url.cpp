/*
 * Keeps the main window's last web address in a file between runs, and puts the application's
 * icons on a window. save_last_url replaces the file through write_whole_file, and remembered_url
 * checks the content again before build_app_window starts from it. The icon half loads the
 * executable's icon once through TaskbarIconCell and reuses the result for each window. Failures
 * end as a line on standard error or an empty result, so callers need no error handling.
 */
#include "app/window/last_url.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <chrono>
#include <string>
#include <system_error>

#include "app/window/builder.h"
#include "shell/utf8.h"

namespace dorv {

namespace {

void diagnostic(const std::string& line) { std::cerr << "[Dorv] " << line << '\n' << std::flush; }

void cannot_save(const std::string& why) { diagnostic("Could not save the last URL: " + why); }

bool is_web(const shell::Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes `content` as the whole of `target`: into a new file next to it,
// then renamed over it, so the target is never left half written.
Result<void> write_whole_file(const std::filesystem::path& target, const std::string& content) {
  // The salt is fixed at the first call in the process and the serial grows with each attempt, so
  // threads get different names. Another process could still arrive at the same name, which the
  // exclusive open catches.
  static std::atomic<unsigned> serial{0};
  static const auto salt = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary;
  File file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    // The temporary name extends the target's own path, so both lie in one folder and the rename
    // does not have to cross file systems.
    temporary = target;
    temporary += ".tmp-" + std::to_string(salt) + "-" + std::to_string(serial++);
    errno = 0;
    // "x": the name must be new, so two writers never share a temporary file.
    file.reset(std::fopen(temporary.c_str(), "wbx"));
    // Only a name already taken is worth another try; other errors, such as a missing permission,
    // would repeat.
    if (!file && errno != EEXIST) return fail(errno_text(errno));
  }
  if (!file) return fail(errno_text(EEXIST));
  errno = 0;
  // The flush brings out buffered write errors here, while errno can still be read.
  const bool written = std::fwrite(content.data(), 1, content.size(), file.get()) == content.size() &&
                       std::fflush(file.get()) == 0;
  const int write_error = errno;
  // release() gives up ownership first, so the deleter does not close the file a second time. The
  // close result counts too, since it can report a failed write; without a saved errno, EIO is
  // reported.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(errno_text(write_error != 0 ? write_error : EIO));
  }
  std::error_code error;
  // A failed rename leaves the old target as it was, and only the temporary file has to be
  // removed.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(error.message());
  }
  return {};
}

}  // namespace

void save_last_url(shell::App& app) {
  const auto window = app.get_webview_window("dorv");
  if (!window) return;
  const auto dir = app.path().app_data_dir();
  if (!dir) return cannot_save(dir.error().message);
  const std::filesystem::path file = *dir / kLastUrlFile;
  const auto url = window->url();
  if (!url) return cannot_save(url.error().message);
  // Returning before the folder is created leaves an earlier saved address in place when the
  // window shows some other kind of page.
  if (!is_web(*url)) return;
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  if (error) return cannot_save(error.message());
  if (auto written = write_whole_file(file, url->to_string()); !written) cannot_save(written.error().message);
}

std::optional<shell::Url> remembered_url(shell::App& app) {
  const auto dir = app.path().app_data_dir();
  if (!dir) {
    diagnostic("Could not locate the last URL: " + dir.error().message);
    return std::nullopt;
  }
  const std::filesystem::path path = *dir / kLastUrlFile;
  errno = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // A missing file is normal before the first save, so it gets no message.
    if (errno != ENOENT) diagnostic("Could not read the last URL: " + errno_text(errno));
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and a partly
  // read address is dropped.
  if (std::ferror(file.get())) {
    diagnostic("Could not read the last URL: " + errno_text(errno != 0 ? errno : EIO));
    return std::nullopt;
  }
  if (!utf8::is_valid(text)) {
    diagnostic("Could not read the last URL: stream did not contain valid UTF-8");
    return std::nullopt;
  }
  auto url = shell::Url::parse(text);
  // Dropped without a message; build_app_window then keeps the configured address.
  if (!url || !is_web(*url)) return std::nullopt;
  return std::move(*url);
}

// ---- the taskbar icon ----

TaskbarIconCell TASKBAR_ICON;

const std::optional<shell::OwnedImage>& TaskbarIconCell::get(shell::App& app) {
  // An empty result also counts as loaded, so a failed load is not tried again. icon_ does not
  // change afterwards, which keeps the returned reference good without a lock.
  std::call_once(once_, [&] { icon_ = load_taskbar_icon(app); });
  return icon_;
}

std::optional<shell::OwnedImage> load_taskbar_icon(shell::App& app) {
  auto icon = app.executable_icon();
  if (!icon) {
    diagnostic("Failed to resolve the app executable for its taskbar icon: " + icon.error().message);
    return std::nullopt;
  }
  // Four bytes per pixel, so a 32 by 32 icon needs 4096. Starting from size_t keeps the product
  // from being computed in a narrower type.
  const std::size_t expected = std::size_t{icon->width} * icon->height * 4;
  // Zero sides are tested separately because an empty pixel buffer would match an expected size of
  // 0.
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
  // The two icons are independent: a missing or refused window icon does not stop the taskbar icon
  // below.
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
