#include "app/startup/tray.h"

#include <fstream>
#include <iterator>
#include <utility>

#include "app/startup/window_group.h"
#include "app/window/extra_windows.h"
#include "shell/image_decode.h"

namespace dorv {

namespace {

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

shell::WindowStateFlags quit_window_state_flags(bool fullscreen) {
  using enum shell::WindowStateFlag;
  const shell::WindowStateFlags flags = Size | Position | Maximized | Visible | Decorations;
  return fullscreen ? flags | Fullscreen : flags;
}

void handle_tray_menu_event(shell::App& app, const std::string& item_id, const window_shown& shown, bool fullscreen) {
  if (item_id == "tray_new_window") {
    open_another_window(app);
  } else if (item_id == "hide_app") {
    shown->store(true, std::memory_order_relaxed);
    hide_all_windows(app);
  } else if (item_id == "show_app") {
    shown->store(true, std::memory_order_relaxed);
    show_all_windows(app);
  } else if (item_id == "quit") {
    (void)app.save_window_state(quit_window_state_flags(fullscreen));
    app.exit(0);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event, const window_shown& shown) {
  using Event = shell::TrayIconEvent;
  if (event.kind != Event::Kind::Click || event.button != Event::Button::Left ||
      event.button_state != Event::ButtonState::Up) {
    return;
  }
  shown->store(true, std::memory_order_relaxed);
  toggle_all_windows(app);
}

std::vector<shell::MenuItem> tray_menu_items(bool multi_window) {
  std::vector<shell::MenuItem> items;
  if (multi_window) items.push_back({"tray_new_window", "New Window"});
  items.push_back({"hide_app", "Hide"});
  items.push_back({"show_app", "Show"});
  items.push_back({"quit", "Quit"});
  return items;
}

std::optional<shell::OwnedImage> choose_tray_icon(shell::App& app, const std::string& system_tray_path) {
  if (!system_tray_path.empty()) {
    if (auto bytes = read_file(system_tray_path)) {
      if (auto image = shell::decode_image(*bytes)) {
        return shell::OwnedImage{image->width, image->height, std::move(image->rgba)};
      }
    }
  }
  if (auto icon = app.default_window_icon()) {
    return shell::OwnedImage{icon->width, icon->height, std::string(icon->rgba)};
  }
  return std::nullopt;
}

}  // namespace dorv
