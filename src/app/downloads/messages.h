// Download status messages: the four texts in English or Chinese, and the
// in-page toast that shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace dorv {

enum class DownloadMessage { Started = 0, Succeeded = 1, Failed = 2, CannotSave = 3 };

enum class MessageLanguage { English, Chinese };

// Chinese when `tag` begins with "zh" or contains "CN", "TW" or "HK"
// (case-sensitive); English otherwise.
MessageLanguage message_language(std::string_view tag);

// The language text when the page gives none: the first of LANG, LC_ALL,
// LC_MESSAGES and LANGUAGE (in that order) that is set and valid UTF-8; a
// variable set to the empty text ends the search with it. None when no
// variable qualifies. Read anew at every call.
std::optional<std::string> language_from_environment();

// The text of `message` in `language`.
std::string_view download_message_text(DownloadMessage message, MessageLanguage language);

// The text of `message` for the page's language tag; without a tag (an empty
// one counts as given) the environment decides, and English is the default.
std::string download_message(DownloadMessage message, std::optional<std::string> language);

// The script that shows `message` in a page: "dorvToast(" + the message as a
// JSON string literal + ");". Only the quotation mark, the reverse solidus
// and control characters are escaped; bytes that are not UTF-8 become U+FFFD.
std::string toast_script(std::string_view message);

// Evaluates toast_script(message) in the window's page without waiting for
// it. A failure is only written to standard error
// ("[Dorv] Failed to show toast: {}"). Callable from any thread.
void show_toast(shell::WebviewWindow& window, std::string_view message);

}  // namespace dorv
