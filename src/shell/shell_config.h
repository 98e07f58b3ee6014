// The shell's own configuration format (shell.conf.json and the compiled copy
// the build embeds): its record, its reader and its canonical writer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorv::shell {

// A tray icon the shell creates while it builds the application.
struct TrayIconConfig {
  std::optional<std::string> id;        // "id"; the shell uses "main" when absent
  std::string icon_path;                // "iconPath", required, not empty
  std::optional<std::string> title;     // "title"
  std::optional<std::string> tooltip;   // "tooltip"
  bool icon_as_template = false;        // "iconAsTemplate"; part of the format, no tray here uses it
  bool menu_on_left_click = true;       // "menuOnLeftClick"
  bool show_menu_on_left_click = true;  // "showMenuOnLeftClick"
  bool operator==(const TrayIconConfig&) const = default;
};

// What the shell adds to the pages it serves.
struct SecurityConfig {
  std::optional<std::string> csp;              // "csp"; null or absent: no policy
  std::optional<std::string> dev_csp;          // "devCsp"; null or absent: no policy
  std::map<std::string, std::string> headers;  // "headers": extra response headers
  bool operator==(const SecurityConfig&) const = default;
};

struct AppSection {
  // "windows": windows the shell would create by itself. The application
  // builds its windows on its own and the shell reads nothing from these, so
  // each declaration is kept whole, as the compact JSON text of its object.
  std::vector<std::string> windows;
  std::optional<TrayIconConfig> tray_icon;  // "trayIcon"
  bool with_global_bridge = false;          // "withGlobalBridge": the page-side bridge as a global
  SecurityConfig security;                  // "security"
  bool operator==(const AppSection&) const = default;
};

// Code signing and installer settings for Windows ("bundle.windows").
struct BundleWindowsConfig {
  std::optional<std::string> certificate_thumbprint;  // "certificateThumbprint"
  std::optional<std::string> digest_algorithm;        // "digestAlgorithm"
  std::optional<std::string> timestamp_url;           // "timestampUrl"
  std::vector<std::string> wix_language;              // "wix.language"
  std::optional<std::string> wix_template;            // "wix.template"
  bool operator==(const BundleWindowsConfig&) const = default;
};

// Installer settings ("bundle"); read at build time only.
struct BundleConfig {
  bool active = false;                         // "active"
  std::vector<std::string> icon;               // "icon"
  std::vector<std::string> resources;          // "resources"
  std::vector<std::string> targets;            // "targets"
  std::optional<std::string> publisher;        // "publisher"
  std::optional<BundleWindowsConfig> windows;  // "windows"
  bool operator==(const BundleConfig&) const = default;
};

struct ShellConfig {
  std::optional<std::string> product_name;      // "productName"
  std::optional<std::string> main_binary_name;  // "mainBinaryName"
  std::optional<std::string> version;           // "version"
  std::string identifier;                       // "identifier", required, not empty
  AppSection app;                               // "app"
  std::optional<std::string> frontend_dist;     // "build.frontendDist"
  BundleConfig bundle;                          // "bundle"
  // "plugins": facility name to its settings, as compact JSON text.
  std::map<std::string, std::string> plugins;
  bool operator==(const ShellConfig&) const = default;
};

// Reads a configuration text. Refuses malformed JSON, invalid UTF-8, nesting
// deeper than 128 levels, duplicate keys, a missing or empty `identifier` or
// tray `iconPath`, and known keys of the wrong kind; ignores unknown keys.
// Never throws.
Result<ShellConfig> read_shell_config(std::string_view json_text);

// The canonical compact text of a record, members in the order of the shipped
// text, absent optional values left out. Every record that read_shell_config
// can give reads back from it as an equal record. For any other record: bytes
// that are not valid UTF-8 become U+FFFD; a window declaration or facility
// setting that is JSON but not compact is normalised, and one that is not
// JSON at all is written as a JSON string (a window's is then refused on
// reading); an empty identifier is written as it is. Never throws.
std::string shell_config_to_json(const ShellConfig& config);

}  // namespace dorv::shell
