#include "app/config/config.h"

#include <array>

#include "app/config/json_reader.h"
#include "app/config/json_writer.h"

namespace dorv {

namespace {

using json::FieldSpec;
using json::Reader;
using json::Status;

#define DORV_FIELD(Record, name, required) \
  FieldSpec<Record> { #name, required, &json::read_member < &Record::name>, &json::write_member < &Record::name> }

constexpr bool kRequired = true;
constexpr bool kDefaulted = false;

// Declaration order: the order of the array form and of the written object.
const std::array<FieldSpec<WindowConfig>, 27> kWindowFields{{
    DORV_FIELD(WindowConfig, url, kRequired),
    DORV_FIELD(WindowConfig, hide_title_bar, kRequired),
    DORV_FIELD(WindowConfig, hide_window_decorations, kDefaulted),
    DORV_FIELD(WindowConfig, fullscreen, kRequired),
    DORV_FIELD(WindowConfig, maximize, kRequired),
    DORV_FIELD(WindowConfig, width, kRequired),
    DORV_FIELD(WindowConfig, height, kRequired),
    DORV_FIELD(WindowConfig, resizable, kRequired),
    DORV_FIELD(WindowConfig, url_type, kRequired),
    DORV_FIELD(WindowConfig, always_on_top, kRequired),
    DORV_FIELD(WindowConfig, dark_mode, kRequired),
    DORV_FIELD(WindowConfig, disabled_web_shortcuts, kRequired),
    DORV_FIELD(WindowConfig, activation_shortcut, kRequired),
    DORV_FIELD(WindowConfig, hide_on_close, kRequired),
    DORV_FIELD(WindowConfig, incognito, kRequired),
    // Optional in the object form (absent when not met); in the array form
    // it must be given, null making it absent.
    DORV_FIELD(WindowConfig, title, kRequired),
    DORV_FIELD(WindowConfig, enable_wasm, kRequired),
    DORV_FIELD(WindowConfig, enable_drag_drop, kRequired),
    DORV_FIELD(WindowConfig, new_window, kDefaulted),
    DORV_FIELD(WindowConfig, start_to_tray, kRequired),
    DORV_FIELD(WindowConfig, force_internal_navigation, kDefaulted),
    DORV_FIELD(WindowConfig, internal_url_regex, kDefaulted),
    DORV_FIELD(WindowConfig, enable_find, kDefaulted),
    DORV_FIELD(WindowConfig, zoom, kDefaulted),
    DORV_FIELD(WindowConfig, min_width, kDefaulted),
    DORV_FIELD(WindowConfig, min_height, kDefaulted),
    DORV_FIELD(WindowConfig, ignore_certificate_errors, kDefaulted),
}};

constexpr std::size_t kTitleField = 15;

template <class T>
const std::array<FieldSpec<PlatformSpecific<T>>, 3> kPlatformFields{{
    DORV_FIELD(PlatformSpecific<T>, macos, kRequired),
    DORV_FIELD(PlatformSpecific<T>, linux, kRequired),
    DORV_FIELD(PlatformSpecific<T>, windows, kRequired),
}};

#undef DORV_FIELD

Status read_window(Reader& reader, WindowConfig& out) {
  reader.skip_whitespace();
  if (reader.peek() == '{') {
    // A title not met in the object form is absent, not an error.
    std::array<FieldSpec<WindowConfig>, 27> fields = kWindowFields;
    fields[kTitleField].required = false;
    return json::read_record<WindowConfig>(reader, out, "struct WindowConfig", fields);
  }
  return json::read_record<WindowConfig>(reader, out, "struct WindowConfig", kWindowFields);
}

template <class T>
Status read_platform(Reader& reader, PlatformSpecific<T>& out) {
  return json::read_record<PlatformSpecific<T>>(reader, out, "struct PlatformSpecific", kPlatformFields<T>);
}

const std::array<FieldSpec<DorvConfig>, 9> kDorvFields{{
    {"windows", kRequired, [](Reader& r, DorvConfig& c) { return json::read_list(r, c.windows, &read_window); }},
    {"user_agent", kRequired, [](Reader& r, DorvConfig& c) { return read_platform(r, c.user_agent); }},
    {"system_tray", kRequired, [](Reader& r, DorvConfig& c) { return read_platform(r, c.system_tray); }},
    {"system_tray_path", kRequired, &json::read_member<&DorvConfig::system_tray_path>},
    {"proxy_url", kRequired, &json::read_member<&DorvConfig::proxy_url>},
    {"download_dir", kDefaulted, &json::read_member<&DorvConfig::download_dir>},
    {"basic_auth", kDefaulted, &json::read_member<&DorvConfig::basic_auth>},
    {"multi_instance", kDefaulted, &json::read_member<&DorvConfig::multi_instance>},
    {"multi_window", kDefaulted, &json::read_member<&DorvConfig::multi_window>},
}};

Status read_dorv(Reader& reader, DorvConfig& out) {
  return json::read_record<DorvConfig>(reader, out, "struct DorvConfig", kDorvFields);
}

}  // namespace

ConfigResult<DorvConfig> dorv_config_from_json(std::string_view text) { return json::read_whole(text, &read_dorv); }

ConfigResult<WindowConfig> window_config_from_json(std::string_view text) {
  return json::read_whole(text, &read_window);
}

ConfigResult<PlatformSpecific<std::string>> platform_specific_text_from_json(std::string_view text) {
  return json::read_whole(text, &read_platform<std::string>);
}

ConfigResult<PlatformSpecific<bool>> platform_specific_flag_from_json(std::string_view text) {
  return json::read_whole(text, &read_platform<bool>);
}

Result<std::string> window_config_to_json(const WindowConfig& config) {
  json::ObjectWriter writer;
  for (const auto& field : kWindowFields) field.write(writer, field.name, config);
  if (!writer.ok()) return fail("window configuration holds text that is not valid UTF-8");
  return std::move(writer).finish();
}

}  // namespace dorv
