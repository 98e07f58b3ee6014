#include "app/window/taskbar_icon.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/diagnostic.h"

namespace dorv {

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
    if (auto set = window->set_icon(*icon); !set)
      diagnostic("Failed to re-apply the window icon: " + set.error().message);
  }
  const auto& taskbar = cell.get(*app);
  if (!taskbar) return;
  const embedded::Image image{taskbar->width, taskbar->height, taskbar->rgba};
  if (auto set = window->set_taskbar_icon(image); !set) {
    diagnostic("Failed to resolve the window handle for its taskbar icon: " + set.error().message);
  }
}

}  // namespace dorv
