// The application's own URI scheme on the backend's web contexts.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace dorv::shell::gtk {

class GtkApp;

// The Content-Type of an asset, by its extension.
std::string mime_type_for(std::string_view path);

// The asset key of a request path: percent escapes decoded, a folder path
// ("/" among them) naming its index.html. Nothing for escapes that do not
// decode.
std::optional<std::string> asset_key_for(std::string_view request_path);

// Serves the asset table under the scheme, secure and CORS-enabled.
void register_app_scheme(WebKitWebContext* context, GtkApp* app);

}  // namespace dorv::shell::gtk
