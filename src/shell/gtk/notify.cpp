// Desktop notifications through the freedesktop notification service
// (libnotify). The page's icon text never reaches the service: it shows the
// application's own icon, and an http or https icon is fetched here and, once
// decoded, handed over as pixels in an update of the same notification.
#include <libnotify/notify.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

namespace {

constexpr std::size_t kMaxIconBytes = 1024 * 1024;
constexpr guint kIconTimeoutSeconds = 10;
constexpr int kMaxRedirects = 5;
// Larger images are refused before they are decoded; an accepted one is
// scaled down to fit the notification.
constexpr int kMaxIconSide = 4096;
constexpr int kShownIconSide = 256;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool is_web_scheme(const char* scheme) {
  return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

// An absolute http or https address with a host, or null. A NUL would end
// the text early and name another address: such a text names none.
GUri* web_icon_address(const std::string& text) {
  if (text.find('\0') != std::string::npos) return nullptr;
  GUri* uri = g_uri_parse(text.c_str(), kUriFlags, nullptr);
  if (!uri) return nullptr;
  const char* host = g_uri_get_host(uri);
  if (!is_web_scheme(g_uri_get_scheme(uri)) || !host || !*host) {
    g_uri_unref(uri);
    return nullptr;
  }
  return uri;
}

// The image loader for the bytes' format, of the few common ones; null for
// anything else, which is not decoded at all.
const char* image_type_of(std::string_view bytes) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  return nullptr;
}

// Decodes the fetched bytes, or gives null.
GObjectRef<GdkPixbuf> decode_icon(std::string_view bytes) {
  const char* type = image_type_of(bytes);
  if (!type) return {};
  auto loader = GObjectRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(type, nullptr));
  if (!loader) return {};
  bool too_large = false;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                     if (width > kMaxIconSide || height > kMaxIconSide) {
                       *static_cast<bool*>(data) = true;
                       return;
                     }
                     if (width > kShownIconSide || height > kShownIconSide) {
                       const double scale = static_cast<double>(kShownIconSide) / std::max(width, height);
                       gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale)),
                                                  std::max(1, static_cast<int>(height * scale)));
                     }
                   }),
                   &too_large);
  // Small pieces: a refused size stops the decoding soon after it is known.
  bool ok = true;
  constexpr std::size_t kPiece = 16 * 1024;
  for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece) {
    const auto piece = bytes.substr(at, kPiece);
    ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(piece.data()), piece.size(), nullptr) &&
         !too_large;
  }
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok && !too_large;
  return ok ? GObjectRef<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get())) : GObjectRef<GdkPixbuf>();
}

// Main thread only: one session for every icon, without cookies or
// credentials.
SoupSession* icon_session() {
  static SoupSession* session =
      soup_session_new_with_options("timeout", kIconTimeoutSeconds, "idle-timeout", 30, nullptr);
  return session;
}

// One icon fetch for one shown notification, on the main loop. It ends in
// `finish`, which frees it; any failure leaves the notification as shown.
struct IconFetch {
  GObjectRef<NotifyNotification> notification;
  GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  guint timeout = 0;
  GObjectRef<SoupMessage> message;
  GObjectRef<GInputStream> body;
  std::string bytes;
  int redirects = 0;
  gulong closed_handler = 0;
  bool closed = false;

  IconFetch() = default;
  IconFetch(const IconFetch&) = delete;
  IconFetch& operator=(const IconFetch&) = delete;
  ~IconFetch() {
    g_signal_handler_disconnect(notification.get(), closed_handler);
    if (timeout) g_source_remove(timeout);
  }

  static void start(NotifyNotification* notification, GUri* address) {
    auto* fetch = new IconFetch;
    fetch->notification = GObjectRef<NotifyNotification>::retain(notification);
    // A notification the user closed meanwhile is not brought back.
    fetch->closed_handler = g_signal_connect(
        notification, "closed",
        G_CALLBACK(+[](NotifyNotification*, gpointer data) { static_cast<IconFetch*>(data)->closed = true; }), fetch);
    // The whole fetch, redirects and body included, has a time limit.
    fetch->timeout = g_timeout_add_seconds(
        kIconTimeoutSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<IconFetch*>(data);
          self->timeout = 0;
          g_cancellable_cancel(self->cancellable.get());
          return G_SOURCE_REMOVE;
        },
        fetch);
    fetch->request(address);
  }

  void request(GUri* address) {
    message = GObjectRef<SoupMessage>::adopt(soup_message_new_from_uri("GET", address));
    // Redirects are followed here, so that only web addresses are.
    soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_session_send_async(icon_session(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent, this);
  }

  static void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<IconFetch*>(data);
    auto stream = GObjectRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, nullptr));
    if (!stream) return self->finish(false);
    const guint status = soup_message_get_status(self->message.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(self->message.get());
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* location = soup_message_headers_get_one(headers, "Location");
      if (!location || ++self->redirects > kMaxRedirects) return self->finish(false);
      GUri* next = g_uri_parse_relative(soup_message_get_uri(self->message.get()), location, kUriFlags, nullptr);
      if (!next) return self->finish(false);
      const bool web = is_web_scheme(g_uri_get_scheme(next)) && g_uri_get_host(next) && *g_uri_get_host(next);
      if (web) self->request(next);
      g_uri_unref(next);
      if (!web) self->finish(false);
      return;
    }
    self->body = std::move(stream);
    if (!SOUP_STATUS_IS_SUCCESSFUL(status) ||
        soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxIconBytes)) {
      return self->finish(false);
    }
    self->read();
  }

  void read() {
    g_input_stream_read_bytes_async(body.get(), 64 * 1024, G_PRIORITY_DEFAULT, cancellable.get(), on_read, this);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<IconFetch*>(data);
    GBytes* piece = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    if (!piece) return self->finish(false);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(piece, &size));
    if (size == 0) {
      g_bytes_unref(piece);
      return self->finish(true);
    }
    if (self->bytes.size() + size > kMaxIconBytes) {
      g_bytes_unref(piece);
      return self->finish(false);
    }
    self->bytes.append(bytes, size);
    g_bytes_unref(piece);
    self->read();
  }

  void finish(bool fetched) {
    if (fetched && !closed) {
      if (auto pixbuf = decode_icon(bytes)) {
        notify_notification_set_image_from_pixbuf(notification.get(), pixbuf.get());
        // The same notification again: the service replaces the one shown.
        notify_notification_show(notification.get(), nullptr);
      }
    }
    delete this;
  }
};

// Whether the service reads markup in bodies, where text would be taken for
// tags.
bool service_reads_body_markup() {
  GList* capabilities = notify_get_server_caps();
  bool markup = false;
  for (GList* item = capabilities; item; item = item->next) {
    if (std::strcmp(static_cast<const char*>(item->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(capabilities, g_free);
  return markup;
}

Result<void> show_on_main(const AppContext& context, const NotificationRequest& request) {
  const auto& config = context.config;
  // Without a session bus the library only warns; the bus's own error says why.
  if (auto bus = session_bus(); !bus) return fail(bus.error());
  if (!notify_is_initted() && !notify_init(config.product_name.value_or(config.identifier).c_str())) {
    return fail(Error("cannot start the notification library"));
  }
  // The body shows as the page gave it, also on a service that reads markup.
  const std::string title = utf8::to_lossy_c_text(request.title);
  std::string body = utf8::to_lossy_c_text(request.body);
  if (!body.empty() && service_reads_body_markup()) {
    char* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
  }
  auto notification =
      GObjectRef<NotifyNotification>::adopt(notify_notification_new(title.c_str(), body.c_str(), nullptr));
  notify_notification_set_hint_string(notification.get(), "desktop-entry", config.identifier.c_str());
  if (const auto& icon = context.default_window_icon) {
    if (auto pixbuf = pixbuf_from_rgba(icon->width, icon->height, icon->rgba)) {
      notify_notification_set_image_from_pixbuf(notification.get(), pixbuf->get());
    }
  }
  GError* error = nullptr;
  if (!notify_notification_show(notification.get(), &error)) {
    std::string message = "the notification service did not take the notification";
    if (error) {
      // The text without the D-Bus error name a remote error begins with.
      g_dbus_error_strip_remote_error(error);
      message = error->message;
      g_error_free(error);
    }
    return fail(Error(message));
  }
  if (GUri* address = web_icon_address(request.icon)) {
    IconFetch::start(notification.get(), address);
    g_uri_unref(address);
  }
  return {};
}

}  // namespace

Result<void> GtkApp::show_notification(const NotificationRequest& request) {
  auto shared = std::make_shared<NotificationRequest>(request);
  return call_on_main<Result<void>>([this, shared] { return show_on_main(context_, *shared); }, main_loop_gone());
}

}  // namespace dorv::shell::gtk
