// Web-view operations of the page's commands: zoom, reload, history, theme,
// badge, cookies and notifications.
#include "shell/gtk/internal.h"

namespace dorv::shell::gtk {

namespace {
Unexpected<Error> not_yet(const char* what) { return fail(std::string(what) + " is not supported by this shell yet"); }
}  // namespace

Result<void> GtkWebviewWindow::set_zoom(double) { return not_yet("set_zoom"); }
Result<void> GtkWebviewWindow::reload() { return not_yet("reload"); }
Result<void> GtkWebviewWindow::with_webview(std::function<void(NativeWebview&)>) { return not_yet("with_webview"); }
Result<void> GtkWebviewWindow::set_theme(Theme) { return not_yet("set_theme"); }
Result<void> GtkWebviewWindow::set_badge_count(std::optional<std::int64_t>) { return not_yet("set_badge_count"); }
Result<std::vector<Cookie>> GtkWebviewWindow::cookies_for_url(const Url&) { return not_yet("cookies_for_url"); }
Result<void> GtkApp::show_notification(const NotificationRequest&) { return not_yet("show_notification"); }

}  // namespace dorv::shell::gtk
