#include "app/startup/second_launch.h"

#include "app/window/extra_windows.h"
#include "app/window/taskbar_icon.h"
#include "shell/labels.h"

namespace dorv {

void on_second_instance(shell::App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/,
                        const window_shown& shown, bool multi_window) {
  if (multi_window) {
    open_another_window(app);
    return;
  }
  auto main = app.get_webview_window(shell::kMainWindowLabel);
  if (!main) return;
  shown->store(true, std::memory_order_relaxed);
  (void)main->unminimize();
  (void)main->show();
  reapply_window_icon(main);
  (void)main->set_focus();
}

}  // namespace dorv
