#include "app/window/builder.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "app/config/multi_window_state.h"
#include "app/downloads/webview_download.h"
#include "app/window/last_url.h"
#include "app/window/page_scripts.h"
#include "app/window/taskbar_icon.h"
#include "base/diagnostic.h"

namespace dorv {

namespace {

constexpr const char* kNoWindows = "dorv.json must define at least one window configuration";
// The name of the web view's data folder when the shell configuration has no
// product name.
constexpr const char* kDefaultDataFolderName = "dorv";

ErrorKind kind_of(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return ErrorKind::NotFound;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
    return ErrorKind::PermissionDenied;
  }
  if (error == std::errc::file_exists) return ErrorKind::AlreadyExists;
  if (error == std::errc::invalid_argument) return ErrorKind::InvalidInput;
  return ErrorKind::Other;
}

// The web view's data folder, shared by every window: the user's data folder
// joined with the product name. Created when nothing is there yet.
Result<std::filesystem::path> web_view_data_dir(shell::App& app, const shell::ShellConfig& shell_config) {
  const std::string name = shell_config.product_name.value_or(kDefaultDataFolderName);
  auto base = app.path().data_dir();
  if (!base) return fail(Error("Failed to resolve config dir: " + base.error().message, ErrorKind::NotFound));
  const std::filesystem::path dir = *base / name;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(dir, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    // Two builds at once may both get here; creating a folder that another
    // build has just made is not an error.
    error.clear();
    std::filesystem::create_directories(dir, error);
    if (error) return fail(Error("Can't create dir " + dir.string() + ": " + error.message(), kind_of(error)));
  }
  return dir;
}

// The scale factor of the primary monitor; 1.0 without one, and for a value
// that cannot scale anything.
double primary_scale_factor(shell::App& app) {
  const auto monitor = app.primary_monitor();
  if (!monitor) return 1.0;
  const double factor = monitor->scale_factor;
  return std::isfinite(factor) && factor > 0 ? factor : 1.0;
}

// The initialization scripts, in injection order: the configuration, then
// the pieces (three for every frame, the rest for the top document only).
std::vector<shell::InitScript> init_scripts(const WindowConfig& window) {
  auto json = window_config_to_json(window);
  std::vector<shell::InitScript> scripts;
  scripts.push_back({"window.dorvConfig = " + (json ? *json : std::string("{}")), false});
  const auto every_frame = [&](std::string_view piece) { scripts.push_back({std::string(piece), false}); };
  const auto top_only = [&](std::string_view piece) { scripts.push_back({std::string(piece), true}); };
  every_frame(embedded::kPageScript_popup_helpers);
  every_frame(embedded::kPageScript_auth_rules);
  every_frame(embedded::kPageScript_frame_bridge);
  top_only(embedded::kPageScript_style_injector);
  if (window.enable_find) top_only(embedded::kPageScript_find_in_page);
  top_only(embedded::kPageScript_in_page_toast);
  top_only(embedded::kPageScript_page_events);
  top_only(embedded::kPageScript_site_styles);
  top_only(embedded::kPageScript_theme_sync);
  top_only(embedded::kPageScript_customization);
  return scripts;
}

}  // namespace

shell::BrowserSwitches browser_switches(const WindowConfig& window, const DorvConfig& config) {
  shell::BrowserSwitches switches;
  switches.ignore_certificate_errors = window.ignore_certificate_errors;
  switches.shared_array_buffer = window.enable_wasm;
  switches.webgpu = window.enable_wasm;
  // Any scheme goes to the shell, which refuses all but http and socks5.
  if (!config.proxy_url.empty()) {
    if (auto parsed = shell::Url::parse(config.proxy_url)) switches.proxy = std::move(*parsed);
  }
  return switches;
}

std::string browser_arguments(const shell::BrowserSwitches& switches) {
  std::string args = kBaseBrowserArguments;
  if (switches.ignore_certificate_errors) args += " --ignore-certificate-errors";
  if (switches.shared_array_buffer) args += " --enable-features=SharedArrayBuffer";
  if (switches.webgpu) args += " --enable-unsafe-webgpu";
  const auto& proxy = switches.proxy;
  if (proxy && !proxy->host().empty() && (proxy->scheme() == "http" || proxy->scheme() == "socks5")) {
    args += " --proxy-server=" + shell::proxy_address(*proxy);
  }
  return args;
}

std::string next_window_label(MultiWindowState& state) {
  const std::uint32_t number = state.window_counter.fetch_add(1, std::memory_order_seq_cst) + 1;
  return std::string(shell::kExtraWindowLabelPrefix) + std::to_string(number);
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
  const std::string title = url.host().empty() ? url.to_string() : url.printed_host();
  (void)window->set_title(title);
  reapply_window_icon(window);
  (void)window->set_focus();
  return shell::NewWindowResponse{window};
}

Result<shell::WindowHandle> create_window_from_config(shell::App& app, const DorvConfig& config,
                                                      const shell::ShellConfig& shell_config,
                                                      const std::string& label) {
  if (config.windows.empty()) return fail(Error(kNoWindows, ErrorKind::InvalidData));
  const WindowConfig& window = config.windows.front();
  if (window.url_type != "web" && window.url_type != "local") {
    return fail(Error("url_type must be 'web' or 'local', got '" + window.url_type + "'", ErrorKind::InvalidInput));
  }
  return build_app_window(app, config, shell_config,
                          WindowBuildRequest{shell::AppPath{window.url}, std::nullopt, label, false});
}

Result<shell::WindowHandle> build_app_window(shell::App& app, const DorvConfig& config,
                                             const shell::ShellConfig& shell_config, WindowBuildRequest request) {
  auto data_dir = web_view_data_dir(app, shell_config);
  if (!data_dir) return fail(data_dir.error());
  if (config.windows.empty()) return fail(Error(kNoWindows, ErrorKind::InvalidData));
  const WindowConfig& window = config.windows.front();

  // Only the main window of a web entry outside incognito reopens where the
  // user left it.
  shell::WebviewUrl start = std::move(request.url);
  if (request.label == shell::kMainWindowLabel && window.url_type == "web" && !window.incognito) {
    if (auto remembered = remembered_url(app)) start = shell::ExternalUrl{std::move(*remembered)};
  }

  shell::WebviewWindowSettings settings;
  settings.label = request.label;
  settings.url = std::move(start);
  settings.title = window.title ? *window.title : shell_config.product_name.value_or("");
  settings.visible = request.visible;
  settings.user_agent = for_this_platform(config.user_agent);
  settings.resizable = window.resizable;
  settings.maximized = window.maximize;

  // The configured size is in physical pixels of the primary monitor; the
  // minimum size is taken as logical units as it stands.
  const double scale = primary_scale_factor(app);
  settings.inner_size = shell::LogicalSize{window.width / scale, window.height / scale};
  settings.always_on_top = window.always_on_top;
  settings.incognito = window.incognito;
  settings.fullscreen = window.fullscreen;
  if (window.min_width > 0 || window.min_height > 0) {
    settings.min_inner_size = shell::LogicalSize{window.min_width > 0 ? window.min_width : window.width,
                                                 window.min_height > 0 ? window.min_height : window.height};
  }
  // `enable_drag_drop` has nothing to switch off here: the shell has no
  // drag-and-drop handling of its own, and the web view gives every drop to
  // the page.

  auto context =
      std::make_shared<const NewWindowContext>(NewWindowContext{shell_config, app.handle(), config, window.new_window});
  settings.on_new_window = [context](const shell::Url& url, const shell::WindowFeatures& features) {
    return handle_new_window_request(*context, url, features);
  };

  settings.init_scripts = init_scripts(window);

  settings.browser = browser_switches(window, config);
  settings.browser_args = browser_arguments(settings.browser);
  settings.data_directory = std::move(*data_dir);
  if (window.dark_mode) settings.theme = shell::Theme::Dark;
  settings.decorations = !window.hide_window_decorations;

  if (request.features) {
    settings.features = std::move(request.features);
    settings.focused = true;
  }
  // Downloads the web view starts itself go to the download folder. Like the
  // new-window hook, the handler holds the application for the life of its
  // web view.
  settings.on_download = [app = app.handle()](const shell::WindowHandle& webview, shell::DownloadEvent& event) {
    return handle_webview_download(*app, webview, event);
  };
  // No navigation hook: every navigation is allowed.

  return app.build_webview_window(std::move(settings));
}

}  // namespace dorv
