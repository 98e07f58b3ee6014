#include "app/downloads/messages.h"

#include <cstdlib>

#include "base/diagnostic.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace dorv {
namespace {

struct MessageTexts {
  std::string_view english;
  std::string_view chinese;
};

// Indexed by DownloadMessage. The Chinese comma is the full-width U+FF0C.
constexpr MessageTexts kTexts[] = {
    {"Start downloading~", "开始下载中~"},
    {"Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
    {"Download failed~", "下载失败~"},
    {"Cannot save to the download directory~", "无法保存到下载目录~"},
};

}  // namespace

MessageLanguage message_language(std::string_view tag) {
  const bool chinese = tag.substr(0, 2) == "zh" || tag.find("CN") != std::string_view::npos ||
                       tag.find("TW") != std::string_view::npos || tag.find("HK") != std::string_view::npos;
  return chinese ? MessageLanguage::Chinese : MessageLanguage::English;
}

std::optional<std::string> language_from_environment() {
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string_view text(value);
    if (!utf8::is_valid(text)) continue;
    return std::string(text);
  }
  return std::nullopt;
}

std::string_view download_message_text(DownloadMessage message, MessageLanguage language) {
  const MessageTexts& texts = kTexts[static_cast<int>(message)];
  return language == MessageLanguage::Chinese ? texts.chinese : texts.english;
}

std::string download_message(DownloadMessage message, std::optional<std::string> language) {
  if (!language) language = language_from_environment();
  const MessageLanguage chosen = language ? message_language(*language) : MessageLanguage::English;
  return std::string(download_message_text(message, chosen));
}

std::string toast_script(std::string_view message) {
  std::string script = "dorvToast(";
  json::append_string_literal(script, utf8::to_lossy(message));
  script += ");";
  return script;
}

void show_toast(shell::WebviewWindow& window, std::string_view message) {
  auto posted = window.eval(toast_script(message));
  if (!posted) diagnostic("Failed to show toast: " + posted.error().message);
}

}  // namespace dorv
