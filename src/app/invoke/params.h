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

// A record's value where the reader stands, as the page sends it: an object
// or an array goes to the matching reader above, any other value is refused
// as of the wrong type ("invalid type: null, expected struct
// NotificationParams").
json::Status read_download_file_params(json::Reader& reader, DownloadFileParams& out);
json::Status read_notification_params(json::Reader& reader, NotificationParams& out);

// One whole JSON text holding the record's value, read as above. The error's
// message is the JSON reader's, without a position, e.g. "missing field
// `filename`" or "invalid length 2, expected struct DownloadFileParams with
// 3 elements".
Result<DownloadFileParams> download_file_params_from_json(std::string_view text);
Result<NotificationParams> notification_params_from_json(std::string_view text);

}  // namespace dorv
