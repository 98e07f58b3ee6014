// The window-state file: each window's size, position and flags, as JSON in
// the application's configuration folder, replaced atomically.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "shell/gtk/internal.h"

namespace dorv::shell::gtk {

namespace {

constexpr std::uint32_t kSize = 1;
constexpr std::uint32_t kPosition = 2;
constexpr std::uint32_t kMaximized = 4;
constexpr std::uint32_t kVisible = 8;
constexpr std::uint32_t kDecorations = 16;
constexpr std::uint32_t kFullscreen = 32;

constexpr const char* kStateFile = ".window-state.json";

}  // namespace

Result<void> GtkApp::save_window_state_on_main(std::uint32_t flags) {
  bool registered = false;
  for (const auto& facility : builder_.facilities) registered = registered || facility.name == facilities::kWindowState;
  if (!registered) return fail(Error("the window-state facility is not registered", ErrorKind::NotFound));

  auto folder = paths_.app_config_dir();
  if (!folder) return fail(folder.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return fail(Error("cannot create " + folder->string() + ": " + error.message()));
  const auto file = *folder / kStateFile;

  // Windows not open now keep what the file says of them.
  nlohmann::json state = nlohmann::json::object();
  {
    std::ifstream in(file);
    if (in) {
      auto read = nlohmann::json::parse(in, nullptr, false);
      if (read.is_object()) state = std::move(read);
    }
  }

  for (const auto& window : webview_windows()) {
    auto* gtk_window = static_cast<GtkWebviewWindow*>(window.get())->native_window();
    if (!gtk_window) continue;
    nlohmann::json& entry = state[window->label()];
    if (!entry.is_object()) entry = nlohmann::json::object();
    if (flags & kSize) {
      int width = 0, height = 0;
      gtk_window_get_size(gtk_window, &width, &height);
      entry["width"] = width;
      entry["height"] = height;
    }
    if (flags & kPosition) {
      int x = 0, y = 0;
      gtk_window_get_position(gtk_window, &x, &y);
      entry["x"] = x;
      entry["y"] = y;
    }
    if (flags & kMaximized) entry["maximized"] = static_cast<bool>(gtk_window_is_maximized(gtk_window));
    if (flags & kVisible) entry["visible"] = static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_window)));
    if (flags & kDecorations) entry["decorations"] = static_cast<bool>(gtk_window_get_decorated(gtk_window));
    if (flags & kFullscreen) entry["fullscreen"] = static_cast<GtkWebviewWindow*>(window.get())->fullscreen_;
  }

  const auto temporary = *folder / (std::string(kStateFile) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << state.dump(2) << '\n';
    out.flush();
    if (!out) return fail(Error("cannot write " + temporary.string()));
  }
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return fail(Error("cannot replace " + file.string() + ": " + error.message()));
  }
  return {};
}

}  // namespace dorv::shell::gtk
