#include "app/startup/startup_config.h"

#include <memory>
#include <string_view>
#include <utility>

#include "app/invoke/dispatch.h"
#include "app/startup/lifecycle.h"
#include "app/startup/second_launch.h"
#include "app/startup/setup.h"

namespace dorv {

namespace {

shell::Facility facility(std::string_view name) {
  shell::Facility f;
  f.name = std::string(name);
  return f;
}

}  // namespace

StartupSwitches derive_switches(const DorvConfig& config) {
  static const WindowConfig kNoEntry{};
  const WindowConfig& entry = config.windows.empty() ? kNoEntry : config.windows.front();
  StartupSwitches switches;
  switches.hide_on_close = entry.hide_on_close;
  switches.save_url = entry.url_type == "web" && !entry.incognito;
  switches.activation_shortcut = entry.activation_shortcut;
  switches.fullscreen = entry.fullscreen;
  switches.tray_enabled = for_this_platform(config.system_tray);
  switches.start_hidden = entry.start_to_tray && switches.tray_enabled;
  switches.multi_instance = config.multi_instance;
  switches.multi_window = config.multi_window;
  return switches;
}

shell::WindowStateFlags window_state_aspects(bool fullscreen) {
  using enum shell::WindowStateFlag;
  return fullscreen ? Fullscreen : Size | Position | Maximized | Decorations;
}

shell::AppBuilder make_app_builder(DorvConfig config, shell::ShellConfig shell_config, MonotonicClock clock) {
  const StartupSwitches switches = derive_switches(config);
  window_shown shown = make_window_shown();

  shell::AppBuilder builder;
  shell::Facility window_state_facility = facility(shell::facilities::kWindowState);
  window_state_facility.window_state_flags = window_state_aspects(switches.fullscreen);
  builder.plugin(std::move(window_state_facility))
      .plugin(facility(shell::facilities::kOAuth))
      .plugin(facility(shell::facilities::kHttp))
      .plugin(facility(shell::facilities::kShell))
      .plugin(facility(shell::facilities::kNotification))
      .plugin(facility(shell::facilities::kOpener));
  if (!switches.multi_instance) {
    shell::Facility single_instance = facility(shell::facilities::kSingleInstance);
    single_instance.on_second_instance = [shown, multi_window = switches.multi_window](
                                             shell::App& app, std::vector<std::string> args, std::string cwd) {
      on_second_instance(app, args, cwd, shown, multi_window);
    };
    builder.plugin(std::move(single_instance));
  }

  builder.on_page_load = [shown, start_hidden = switches.start_hidden](const shell::WindowHandle& webview,
                                                                       const shell::PageLoadPayload& payload) {
    handle_page_load(webview, payload, shown, start_hidden);
  };
  builder.invoke_handler = [](const shell::InvokeRequest& request, shell::InvokeResponder respond) {
    return invoke_handler_entry(Invoke{request, std::move(respond)});
  };

  auto inputs = std::make_shared<SetupInputs>();
  inputs->shell_config = std::move(shell_config);
  inputs->dorv_config = std::move(config);
  inputs->activation_shortcut = switches.activation_shortcut;
  inputs->shown = shown;
  inputs->tray_enabled = switches.tray_enabled;
  inputs->fullscreen = switches.fullscreen;
  inputs->multi_window = switches.multi_window;
  inputs->start_hidden = switches.start_hidden;
  inputs->clock = std::move(clock);
  builder.setup = [inputs](shell::App& app) { return setup_app(app, *inputs); };

  builder.on_window_event = [shown, save_url = switches.save_url, hide_on_close = switches.hide_on_close](
                                const shell::WindowHandle& window, shell::WindowEvent& event) {
    handle_window_event(window, event, shown, save_url, hide_on_close);
  };
  return builder;
}

shell::RunEventHandler make_run_event_handler(const StartupSwitches& switches) {
  return [save_url = switches.save_url](shell::App& app, shell::RunEvent event) {
    handle_run_event(app, event, save_url);
  };
}

}  // namespace dorv
