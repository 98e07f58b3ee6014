// The argument records of the page's commands and their JSON readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/config/json_reader.h"
#include "app/downloads/download_params.h"
#include "base/result.h"

namespace dorv {

// What the page sends with send_notification.
struct NotificationParams {
  std::string title;
  std::string body;
  std::string icon;
  bool operator==(const NotificationParams&) const = default;
};

// The fields of each record, in field order.
enum class DownloadFileField { Url, Filename, Language };
enum class NotificationField { Title, Body, Icon };

// The type names the readers' errors expect: "struct DownloadFileParams",
// "struct NotificationParams".
std::string_view download_file_params_expecting();
std::string_view notification_params_expecting();

// The field a key names, compared byte for byte; none for any other key.
std::optional<DownloadFileField> download_file_params_field(std::string_view key);
std::optional<NotificationField> notification_params_field(std::string_view key);

// Readers over the strict JSON reader, positioned at the record's "{" or
// "[". Object form: keys in any order, other keys skipped, a field met twice
// refused, `language` may be missing or null. Array form: exactly the three
// fields in field order (the third of DownloadFileParams may be null).
json::Status download_file_params_from_object(json::Reader& reader, DownloadFileParams& out);
json::Status download_file_params_from_array(json::Reader& reader, DownloadFileParams& out);
json::Status notification_params_from_object(json::Reader& reader, NotificationParams& out);
json::Status notification_params_from_array(json::Reader& reader, NotificationParams& out);

// One whole JSON text holding the record's value: an object or an array goes
// to the matching reader, any other value is refused as of the wrong type.
// The error's message is the JSON reader's, without a position, e.g.
// "missing field `filename`" or "invalid length 2, expected struct
// DownloadFileParams with 3 elements".
Result<DownloadFileParams> download_file_params_from_json(std::string_view text);
Result<NotificationParams> notification_params_from_json(std::string_view text);

// Either record from its JSON text, for code generic over the record.
template <class Params>
Result<Params> read_params(std::string_view text);
template <>
inline Result<DownloadFileParams> read_params<DownloadFileParams>(std::string_view text) {
  return download_file_params_from_json(text);
}
template <>
inline Result<NotificationParams> read_params<NotificationParams>(std::string_view text) {
  return notification_params_from_json(text);
}

}  // namespace dorv
