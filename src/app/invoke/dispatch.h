// The command dispatcher: a table of the nine application commands the page
// calls, each with where it runs (inline on the main thread or as a task on
// the asynchronous runtime), its argument readers and its body; the page's
// call is answered with null or the failure's text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/downloads/download.h"
#include "app/invoke/arguments.h"
#include "app/invoke/badge.h"
#include "app/invoke/params.h"
#include "app/invoke/view.h"
#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

// One page call as the shell delivers it: the request and its one answer.
struct Invoke {
  shell::InvokeRequest request;
  shell::InvokeResponder respond;
};

// What each command runs once its arguments are read. The defaults are the
// product's commands; tests put recorders in their place.
struct CommandBodies {
  std::function<void(shell::WindowHandle, shell::AppHandle, DownloadFileParams, std::string initiator_url,
                     DownloadDone done)>
      download_file = dorv::download_file;
  std::function<Result<void>(shell::App&, const NotificationParams&)> send_notification = dorv::send_notification;
  std::function<Result<void>(shell::App&)> increment_dock_badge = dorv::increment_dock_badge;
  std::function<Result<void>(shell::App&, std::optional<std::int64_t>)> set_dock_badge = dorv::set_dock_badge;
  std::function<Result<void>(shell::App&, std::optional<std::string>)> set_dock_badge_label =
      dorv::set_dock_badge_label;
  std::function<Result<void>(shell::App&)> clear_dock_badge = dorv::clear_dock_badge;
  std::function<void(shell::App&, const std::string&)> update_theme_mode = dorv::update_theme_mode;
  std::function<Result<void>(shell::WebviewWindow&, double)> set_zoom = dorv::set_zoom;
  std::function<Result<void>(shell::WebviewWindow&, const std::string&)> webview_navigate = dorv::webview_navigate;
};

// The product's bodies.
const CommandBodies& product_bodies();

// True when the command is one of the nine; the call is then answered, now
// or from the command's task. False for any other name (compared byte for
// byte): the call is left unanswered for the shell's not-found error.
// download_file and update_theme_mode are spawned on the application's
// runtime and read their arguments there; the others read them and run at
// once. The first argument that cannot be read answers the call with its
// argument error, and the command does not run.
bool invoke_handler(Invoke invoke, const CommandBodies& bodies = product_bodies());

// The handler start-up registers with the shell. Like main and app_main it
// is kept as a name of its own and only passes the call on.
bool invoke_handler_entry(Invoke invoke);

}  // namespace dorv
