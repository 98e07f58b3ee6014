// The application's configuration records (dorv.json), their reader and the
// writer that hands a window's settings to the page as window.dorvConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/config_error.h"
#include "base/result.h"

// Some compilers predefine `linux` in GNU modes; the record needs it as a name.
#undef linux

namespace dorv {

// A value per platform. Only the member of the platform the program is built
// for is read; the others must still be present and of the right kind.
template <class T>
struct PlatformSpecific {
  T macos{};
  T linux{};
  T windows{};
  bool operator==(const PlatformSpecific&) const = default;
};

struct WindowConfig {
  std::string url;
  bool hide_title_bar = false;
  bool hide_window_decorations = false;
  bool fullscreen = false;
  bool maximize = false;
  double width = 0;
  double height = 0;
  bool resizable = false;
  std::string url_type;
  bool always_on_top = false;
  bool dark_mode = false;
  bool disabled_web_shortcuts = false;
  std::string activation_shortcut;
  bool hide_on_close = false;
  bool incognito = false;
  std::optional<std::string> title;
  bool enable_wasm = false;
  bool enable_drag_drop = false;
  bool new_window = false;
  bool start_to_tray = false;
  bool force_internal_navigation = false;
  std::string internal_url_regex;
  bool enable_find = false;
  std::uint32_t zoom = 100;
  double min_width = 0;
  double min_height = 0;
  bool ignore_certificate_errors = false;
  bool operator==(const WindowConfig&) const = default;
};

struct DorvConfig {
  std::vector<WindowConfig> windows;
  PlatformSpecific<std::string> user_agent;
  PlatformSpecific<bool> system_tray;
  std::string system_tray_path;
  std::string proxy_url;
  std::string download_dir;
  bool basic_auth = false;
  bool multi_instance = false;
  bool multi_window = false;
  bool operator==(const DorvConfig&) const = default;
};

// The member of a per-platform value that this build reads.
template <class T>
const T& for_this_platform(const PlatformSpecific<T>& value) {
  return value.linux;
}

// Each reader takes a whole JSON text holding exactly one value.
ConfigResult<DorvConfig> dorv_config_from_json(std::string_view text);
ConfigResult<WindowConfig> window_config_from_json(std::string_view text);
ConfigResult<PlatformSpecific<std::string>> platform_specific_text_from_json(std::string_view text);
ConfigResult<PlatformSpecific<bool>> platform_specific_flag_from_json(std::string_view text);

// The compact JSON text of a window entry; fails only for text that is not
// valid UTF-8.
Result<std::string> window_config_to_json(const WindowConfig& config);

}  // namespace dorv
