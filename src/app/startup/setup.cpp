#include "app/startup/setup.h"

#include <memory>
#include <utility>

#include "app/config/multi_window_state.h"
#include "app/startup/shortcut.h"
#include "app/startup/tray.h"
#include "app/window/builder.h"
#include "base/diagnostic.h"
#include "shell/labels.h"

namespace dorv {

namespace {

Result<void> build_tray(shell::App& app, const SetupInputs& inputs) {
  shell::TraySettings tray;
  tray.menu = tray_menu_items(inputs.multi_window);
  (void)app.remove_tray_by_id(shell::kDeclaredTrayId);
  tray.on_menu_event = [shown = inputs.shown, fullscreen = inputs.fullscreen](shell::App& a, const std::string& id) {
    handle_tray_menu_event(a, id, shown, fullscreen);
  };
  tray.on_icon_event = [shown = inputs.shown](shell::App& a, const shell::TrayIconEvent& event) {
    handle_tray_icon_event(a, event, shown);
  };
  tray.icon = choose_tray_icon(app, inputs.dorv_config.system_tray_path);
  if (!tray.icon) diagnostic("No tray icon available; tray will build without an icon.");
  return app.build_tray(std::move(tray));
}

void register_activation_shortcut(shell::App& app, const SetupInputs& inputs) {
  const std::string& text = inputs.activation_shortcut;
  auto parsed = shell::parse_shortcut(text);
  if (!parsed) {
    diagnostic("Invalid activation shortcut '" + text + "': " + parsed.error().message);
    return;
  }
  auto shortcut_debounce = std::make_shared<ShortcutDebounce>(inputs.clock);
  auto registered = app.register_shortcut_facility(
      [shortcut_debounce, shown = inputs.shown, configured = *parsed](shell::App& a, const shell::Shortcut& fired,
                                                                      const shell::ShortcutEvent& event) {
        handle_activation_shortcut(a, fired, event, *shortcut_debounce, shown, configured);
      });
  if (!registered) {
    diagnostic("Failed to register global shortcut plugin '" + text + "': " + registered.error().message +
               "; continuing without it.");
    return;
  }
  if (auto bound = app.register_shortcut(*parsed); !bound) {
    diagnostic("Failed to bind global shortcut '" + text + "': " + bound.error().message);
  }
}

}  // namespace

Result<void> setup_app(shell::App& app, const SetupInputs& inputs) {
  auto state = std::make_shared<MultiWindowState>();
  state->shell_config = inputs.shell_config;
  state->dorv_config = inputs.dorv_config;
  (void)app.manage(std::move(state));

  auto main =
      create_window_from_config(app, inputs.dorv_config, inputs.shell_config, std::string(shell::kMainWindowLabel));
  if (!main) return fail(main.error());

  if (inputs.tray_enabled) {
    if (auto tray = build_tray(app, inputs); !tray) return tray;
  } else {
    (void)app.remove_tray_by_id(shell::kDeclaredTrayId);
  }

  if (!inputs.activation_shortcut.empty()) register_activation_shortcut(app, inputs);

  if (!inputs.start_hidden) delayed_reveal_task(app, *main, inputs.shown);
  return {};
}

}  // namespace dorv
