#include "app/invoke/params.h"

#include <array>
#include <span>

namespace dorv {

namespace {

using json::FieldSpec;
using json::Reader;
using json::Status;

// Object form: `language` may be left out. Each field's index is its enum value.
constexpr std::array<FieldSpec<DownloadFileParams>, 3> kDownloadFields{{
    {"url", true, json::read_member<&DownloadFileParams::url>},
    {"filename", true, json::read_member<&DownloadFileParams::filename>},
    {"language", false, json::read_member<&DownloadFileParams::language>},
}};

// The array form follows this order too: title, body, icon. Moving a row changes what existing
// arrays mean and which enum value a key gets.
constexpr std::array<FieldSpec<NotificationParams>, 3> kNotificationFields{{
    {"title", true, json::read_member<&NotificationParams::title>},
    {"body", true, json::read_member<&NotificationParams::body>},
    {"icon", true, json::read_member<&NotificationParams::icon>},
}};

template <class Field, class R, std::size_t N>
std::optional<Field> field_of(std::string_view key, const std::array<FieldSpec<R>, N>& fields) {
  // The match is exact, including case. "filename" is row 1 of kDownloadFields and so becomes the
  // enum value 1, which holds only while rows and enum share one order.
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].name == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

template <class R, std::size_t N>
Status from_object(Reader& reader, R& out, std::string_view expecting, const std::array<FieldSpec<R>, N>& fields) {
  reader.skip_whitespace();
  // Tested before read_record so that another kind of value is reported as a wrong type, naming
  // `expecting`.
  if (reader.peek() != '{') return fail(reader.invalid_type_here(expecting));
  return json::read_record(reader, out, expecting, std::span<const FieldSpec<R>>(fields));
}

// Every field must have its element, optional ones included; elements past
// the last field are counted for the error and refused.
template <class R, std::size_t N>
Status from_array(Reader& reader, R& out, std::string_view expecting, const std::array<FieldSpec<R>, N>& fields) {
  reader.skip_whitespace();
  if (reader.peek() != '[') return fail(reader.invalid_type_here(expecting));
  if (auto s = reader.enter(); !s) return s;
  reader.advance();
  for (std::size_t i = 0; i < N; ++i) {
    auto more = reader.next_element(i == 0);
    if (!more) return fail(more.error());
    if (!*more) return fail(json::detail::invalid_length(reader, i, expecting, N));
    if (auto s = fields[i].read(reader, out); !s) return s;
  }
  std::size_t length = N;
  for (;;) {
    auto more = reader.next_element(false);
    if (!more) return fail(more.error());
    if (!*more) break;
    if (auto s = reader.skip_value(); !s) return s;
    ++length;
  }
  reader.advance();  // "]"
  reader.leave();
  if (length > N) {
    return fail(
        reader.error_at_last("invalid length " + std::to_string(length) + ", expected fewer elements in array"));
  }
  return {};
}

// A record's value: an object or an array goes to the matching reader, any
// other value is refused as of the wrong type.
template <class R>
Status read_value(Reader& reader, R& out, std::string_view expecting, Status (*object)(Reader&, R&),
                  Status (*array)(Reader&, R&)) {
  reader.skip_whitespace();
  if (reader.peek() == '{') return object(reader, out);
  if (reader.peek() == '[') return array(reader, out);
  return fail(reader.invalid_type_here(expecting));
}

template <class R>
Result<R> from_json(std::string_view text, Status (*read)(Reader&, R&)) {
  auto record = json::read_whole(text, read);
  if (!record) return fail(Error(record.error().message, ErrorKind::InvalidData));
  return std::move(*record);
}

}  // namespace

std::string_view download_file_params_expecting() { return "struct DownloadFileParams"; }
std::string_view notification_params_expecting() { return "struct NotificationParams"; }

std::optional<DownloadFileField> download_file_params_field(std::string_view key) {
  return field_of<DownloadFileField>(key, kDownloadFields);
}

std::optional<NotificationField> notification_params_field(std::string_view key) {
  return field_of<NotificationField>(key, kNotificationFields);
}

// Does not look at what follows the value. Only the functions that take the whole text check for
// its end.
Status download_file_params_from_object(Reader& reader, DownloadFileParams& out) {
  return from_object(reader, out, download_file_params_expecting(), kDownloadFields);
}

Status download_file_params_from_array(Reader& reader, DownloadFileParams& out) {
  return from_array(reader, out, download_file_params_expecting(), kDownloadFields);
}

Status notification_params_from_object(Reader& reader, NotificationParams& out) {
  return from_object(reader, out, notification_params_expecting(), kNotificationFields);
}

Status notification_params_from_array(Reader& reader, NotificationParams& out) {
  return from_array(reader, out, notification_params_expecting(), kNotificationFields);
}

Status read_download_file_params(Reader& reader, DownloadFileParams& out) {
  return read_value(reader, out, download_file_params_expecting(), download_file_params_from_object,
                    download_file_params_from_array);
}

Status read_notification_params(Reader& reader, NotificationParams& out) {
  return read_value(reader, out, notification_params_expecting(), notification_params_from_object,
                    notification_params_from_array);
}

Result<DownloadFileParams> download_file_params_from_json(std::string_view text) {
  return from_json(text, read_download_file_params);
}

Result<NotificationParams> notification_params_from_json(std::string_view text) {
  return from_json(text, read_notification_params);
}

}  // namespace dorv
