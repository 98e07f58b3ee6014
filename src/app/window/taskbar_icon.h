// The application's icons on a window that becomes visible: the default
// window icon and the executable's own icon as its taskbar icon.
#pragma once

#include <mutex>
#include <optional>

#include "shell/shell.h"

namespace dorv {

// The executable's own icon, loaded once per process on first use. Every
// caller after the first reads the filled cell without a lock; the loading
// caller holds the others until it is done.
class TaskbarIconCell {
 public:
  const std::optional<shell::OwnedImage>& get(shell::App& app);

 private:
  std::once_flag once_;
  std::optional<shell::OwnedImage> icon_;
};

// The process-wide cell that reapply_window_icon uses.
extern TaskbarIconCell TASKBAR_ICON;

// The initializer of a taskbar icon cell: a copy of the executable's icon, or
// nothing (with one line on standard error).
std::optional<shell::OwnedImage> load_taskbar_icon(shell::App& app);

// Sets the application's default window icon on the window, then the
// executable's icon as its taskbar icon. Reports problems on standard error.
void reapply_window_icon(const shell::WindowHandle& window);
void reapply_window_icon(const shell::WindowHandle& window, TaskbarIconCell& cell);

}  // namespace dorv
