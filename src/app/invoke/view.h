// The view commands: desktop notifications, zoom, reload and history steps,
// and the windows' theme.
#pragma once

#include <string>

#include "app/invoke/params.h"
#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

inline constexpr double kMinZoom = 0.3;
inline constexpr double kMaxZoom = 2.0;

// Shows the notification with title, body and icon as the page gave them.
// Fails with "Failed to show notification: {}".
Result<void> send_notification(shell::App& app, const NotificationParams& params);

// percent / 100, held within 0.3..2.0.
double zoom_factor(double percent);
// Fails with "Failed to set zoom: {}".
Result<void> set_zoom(shell::WebviewWindow& window, double percent);

// "reload", "back" or "forward", exact case. A failed reload or history step
// is only logged; any other action fails with "Unknown webview_navigate
// action '{}' (expected reload|back|forward)".
Result<void> webview_navigate(shell::WebviewWindow& window, const std::string& action);

// Asks for the native history step; when the shell cannot hand it to the
// main loop, runs the page's own history step instead, and logs when that
// fails too.
void step_webview_history(shell::WebviewWindow& window, bool back);
// One step back or forward, without asking first whether there is an entry.
void step_native_history(bool back, shell::NativeWebview& webview);

// Every web-view window dark when `mode` is exactly "dark", else light;
// windows whose theme cannot be set are skipped.
void update_theme_mode(shell::App& app, const std::string& mode);

}  // namespace dorv
