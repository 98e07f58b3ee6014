#include "app/window/windows.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/window/last_url.h"
#include "base/diagnostic.h"

namespace dorv {

std::string next_window_label(MultiWindowState& state) {
  // fetch_add returns the value before the addition, so the 1 is added again here: a counter at 0
  // gives "dorv-1". The atomic step keeps two threads from drawing the same number.
  const std::uint32_t number = state.window_counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  return "dorv-" + std::to_string(number);
}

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

shell::NewWindowResponse handle_new_window_request(const NewWindowContext& context, const shell::Url& url,
                                                   const shell::WindowFeatures& features) {
  // Without `new_window` only a blank pop-up (which a page then fills by
  // script) may open.
  if (!context.new_window && !(url.scheme() == "about" && url.path() == "blank")) return {};
  if (!context.app) return {};
  const auto state = context.app->state<MultiWindowState>();
  if (!state) {
    diagnostic("Failed to open requested window: the window state is not managed");
    return {};
  }
  const std::string label = next_window_label(*state);
  auto built = build_app_window(*context.app, context.dorv_config, context.shell_config,
                                WindowBuildRequest{shell::ExternalUrl{url}, features, label, true});
  if (!built) {
    diagnostic("Failed to open requested window: " + built.error().message);
    return {};
  }
  shell::WindowHandle window = std::move(*built);
  const std::string title = url.host().empty() ? url.to_string() : printed_host(url);
  (void)window->set_title(title);
  reapply_window_icon(window);
  (void)window->set_focus();
  return shell::NewWindowResponse{window};
}

void show_window_if_hidden(const shell::WindowHandle& window) {
  if (!window) return;
  const auto visible = window->is_visible();
  // A window that a finished page load has already revealed stops here, so the delayed task does
  // not take the focus a second time.
  if (!visible || *visible) return;
  (void)window->show();
  reapply_window_icon(window);
  (void)window->set_focus();
}

}  // namespace dorv
