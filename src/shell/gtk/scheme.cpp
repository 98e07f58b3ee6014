// The application's own origin: "dorv://localhost/<path>" served from the
// asset table, registered on every web context the backend makes.
#include <libsoup/soup.h>

#include "shell/app_origin.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/scheme.h"

namespace dorv::shell::gtk {

std::string mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string extension(path.substr(dot + 1));
  for (auto& c : extension) c = static_cast<char>(g_ascii_tolower(c));
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"png", "image/png"},      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"}, {"wasm", "application/wasm"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> asset_key_for(std::string_view request_path) {
  if (request_path.empty()) return std::string("/index.html");
  // The copy supplies the ending NUL that a string_view need not have. Null comes back for a
  // malformed escape and for "%00".
  char* decoded = g_uri_unescape_string(std::string(request_path).c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string key(decoded);
  g_free(decoded);
  // The slash goes in first, so back() below never sees an empty string: "docs/" becomes "/docs/",
  // then "/docs/index.html".
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (key.back() == '/') key += "index.html";
  return key;
}

namespace {

void refuse(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_app_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* app = static_cast<const GtkApp*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto parsed = Url::parse(uri ? uri : "");
  if (!parsed || parsed->host() != kAppHost) {
    refuse(request, std::string("not an address of the application: ") + (uri ? uri : ""));
    return;
  }
  auto key = asset_key_for(parsed->path());
  auto body = key ? app->context().assets.get(*key) : std::nullopt;
  if (!body) {
    refuse(request, "no such file: " + parsed->path());
    return;
  }

  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");

  // The type goes into the headers too: fetch() and streaming compilation
  // of WebAssembly read it from there.
  const std::string type = mime_type_for(*key);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  const auto& security = app->context().config.app.security;
  if (security.csp) soup_message_headers_append(headers, "Content-Security-Policy", security.csp->c_str());
  for (const auto& [name, value] : security.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, GtkApp* app) {
  const std::string scheme(kAppScheme);
  // The context borrows app: with no destroy callback, app must outlive the requests served.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_asset, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace dorv::shell::gtk
