#include "app/window/extra_windows.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/config/multi_window_state.h"
#include "app/window/builder.h"
#include "app/window/taskbar_icon.h"
#include "base/diagnostic.h"

namespace dorv {

void open_another_window(shell::App& app) {
  shell::AppHandle handle = app.handle();
  try {
    std::thread(open_window_thread, std::move(handle)).detach();
  } catch (const std::system_error& error) {
    // Without a thread there is no way to carry on with the request.
    fatal(std::string("Failed to start the thread for another window: ") + error.what(), kFaultStatus);
  }
}

void open_window_thread(shell::AppHandle app) {
  if (!app) return;
  const auto state = app->state<MultiWindowState>();
  if (!state) return;
  const std::string label = next_window_label(*state);
  auto window = create_window_from_config(*app, state->dorv_config, state->shell_config, label);
  if (!window) return;  // the number stays used
  extra_window_reveal_task(app->runtime(), std::move(*window));
}

void extra_window_reveal_task(shell::Runtime& runtime, shell::WindowHandle window) {
  runtime.spawn_after(REVEAL_DELAY, [window = std::move(window)] { show_window_if_hidden(window); });
}

void show_window_if_hidden(const shell::WindowHandle& window) {
  if (!window) return;
  const auto visible = window->is_visible();
  if (!visible || *visible) return;
  (void)window->show();
  reapply_window_icon(window);
  (void)window->set_focus();
}

}  // namespace dorv
