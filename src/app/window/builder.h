// The window builder: every window of the application (the main window
// "dorv", extra windows and pop-ups) is one web view configured from the
// first window entry of the application configuration. Every window it
// builds carries the new-window hook, which builds the pop-ups here too.
#pragma once

#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/config/multi_window_state.h"
#include "base/result.h"
#include "shell/labels.h"
#include "shell/shell.h"
#include "shell/shell_config.h"
#include "shell/url.h"

namespace dorv {

// What build_app_window is asked to build; the builder takes it over.
struct WindowBuildRequest {
  // Configured windows pass their configured address as an app path;
  // pop-ups pass the requested address as an external URL.
  shell::WebviewUrl url;
  // Present for pop-ups only: the size, position and opener the page asked for.
  std::optional<shell::WindowFeatures> features;
  std::string label;
  bool visible = false;
};

// What the new-window hook of every built window holds for the life of its
// web view.
struct NewWindowContext {
  shell::ShellConfig shell_config;
  shell::AppHandle app;
  DorvConfig dorv_config;
  // The window entry's `new_window` at build time.
  bool new_window = false;
};

// The base of the browser arguments every web view gets.
inline constexpr const char* kBaseBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-blink-features=AutomationControlled";

// A configured window: checks the window entry and builds a hidden window at
// the configured address.
Result<shell::WindowHandle> create_window_from_config(shell::App& app, const DorvConfig& config,
                                                      const shell::ShellConfig& shell_config, const std::string& label);

Result<shell::WindowHandle> build_app_window(shell::App& app, const DorvConfig& config,
                                             const shell::ShellConfig& shell_config, WindowBuildRequest request);

// The browser switches of the window entry and the configuration's proxy:
// certificate errors ignored with `ignore_certificate_errors`,
// SharedArrayBuffer and WebGPU with `enable_wasm`, and `proxy_url` when it
// parses as an absolute URL, whatever its scheme.
shell::BrowserSwitches browser_switches(const WindowConfig& window, const DorvConfig& config);

// The browser-argument text of the switches: the base, the certificate,
// SharedArrayBuffer and WebGPU switches, then the proxy switch when the
// proxy is an http or socks5 URL with a host.
std::string browser_arguments(const shell::BrowserSwitches& switches);

// "dorv-" followed by the counter's new value (the first is "dorv-1").
// Safe from any thread.
std::string next_window_label(MultiWindowState& state);

// The new-window hook of every built window: a pop-up the page asks for,
// built here, or none.
shell::NewWindowResponse handle_new_window_request(const NewWindowContext& context, const shell::Url& url,
                                                   const shell::WindowFeatures& features);

}  // namespace dorv
