// Download status texts, their language, and the toast script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/downloads/messages.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using testing::TempDir;

const std::vector<DownloadMessage> kAllMessages = {DownloadMessage::Started, DownloadMessage::Succeeded,
                                                   DownloadMessage::Failed, DownloadMessage::CannotSave};

TEST(DownloadMessage, TextsAndIndexes) {
  const std::pair<std::string, std::string> texts[] = {
      {"Start downloading~", "开始下载中~"},
      {"Download successful, saved to download directory~", "下载成功\xEF\xBC\x8C已保存到下载目录~"},
      {"Download failed~", "下载失败~"},
      {"Cannot save to the download directory~", "无法保存到下载目录~"},
  };
  for (int index = 0; index < 4; ++index) {
    const auto message = static_cast<DownloadMessage>(index);
    EXPECT_EQ(message, kAllMessages[index]);
    EXPECT_EQ(download_message(message, "en"), texts[index].first);
    EXPECT_EQ(download_message(message, "zh"), texts[index].second);
  }
}

TEST(DownloadMessage, LanguageTags) {
  for (const char* tag : {"zh", "zh-TW", "zh_CN.UTF-8", "en-HK", "xxCNxx", "TW"}) {
    EXPECT_EQ(message_language(tag), MessageLanguage::Chinese) << tag;
  }
  for (const char* tag : {"ZH-cn", "Zh", "cn", "en-US", "", "C.UTF-8", "hk"}) {
    EXPECT_EQ(message_language(tag), MessageLanguage::English) << tag;
  }
}

// Sets the four language variables for one test and puts them back after.
class LanguageEnvironment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};

  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

TEST_F(LanguageEnvironment, VariablesInOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"LANGUAGE", "zh_CN"}}, "zh_CN"},
      {{{"LC_MESSAGES", "zh_TW"}, {"LANGUAGE", "en"}}, "zh_TW"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_CN"}}, "en_US.UTF-8"},
      // An empty variable ends the search.
      {{{"LANG", ""}, {"LC_ALL", "zh_CN"}}, ""},
      // One that is not UTF-8 is passed over.
      {{{"LANG", "zh\xFF"}, {"LC_ALL", "en_GB"}}, "en_GB"},
  };
  for (const auto& c : cases) {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : c.set) setenv(name, value, 1);
    EXPECT_EQ(language_from_environment(), c.language) << (c.set.empty() ? "none" : c.set[0].first);
  }
}

TEST_F(LanguageEnvironment, TagWinsOverEnvironment) {
  for (auto message : kAllMessages) EXPECT_EQ(download_message(message, std::nullopt), download_message(message, "en"));

  setenv("LANG", "", 1);
  setenv("LC_ALL", "zh_CN", 1);
  EXPECT_EQ(download_message(DownloadMessage::Failed, std::nullopt), "Download failed~");

  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(download_message(DownloadMessage::Failed, std::nullopt), "下载失败~");
  // Read anew at every call.
  setenv("LANG", "de_DE", 1);
  EXPECT_EQ(download_message(DownloadMessage::Failed, std::nullopt), "Download failed~");
  // A given tag, even an empty one, is not replaced by the environment.
  setenv("LANG", "zh_CN", 1);
  EXPECT_EQ(download_message(DownloadMessage::Failed, ""), "Download failed~");
  EXPECT_EQ(download_message(DownloadMessage::Failed, "en-US"), "Download failed~");
  unsetenv("LANG");
  EXPECT_EQ(download_message(DownloadMessage::Failed, "zh-CN"), "下载失败~");
}

TEST(ToastScript, EscapesOnlyWhatJsonNeeds) {
  const std::pair<std::string, std::string> cases[] = {
      {"Start downloading~", "dorvToast(\"Start downloading~\");"},
      {"下载成功，已保存到下载目录~", "dorvToast(\"下载成功，已保存到下载目录~\");"},
      {"a\"b\\c", "dorvToast(\"a\\\"b\\\\c\");"},
      {"\n\t\r\b\f\x01\x1f", "dorvToast(\"\\n\\t\\r\\b\\f\\u0001\\u001f\");"},
      {std::string("a\0b", 3), "dorvToast(\"a\\u0000b\");"},
      {"</script>'", "dorvToast(\"</script>'\");"},
      {"bad\xFF", "dorvToast(\"bad\xEF\xBF\xBD\");"},
  };
  for (const auto& [message, script] : cases) EXPECT_EQ(toast_script(message), script);
}

class ShowToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = FakeApp::create(temp_.path());
    shell::WebviewWindowSettings settings;
    settings.label = "dorv";
    ASSERT_TRUE(app_->build_webview_window(std::move(settings)).ok());
    window_ = app_->window("dorv");
  }
  void TearDown() override { app_->shutdown(); }

  TempDir temp_;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWindow> window_;
};

TEST_F(ShowToastTest, EvaluatesTheScriptInTheWindow) {
  show_toast(*window_, download_message(DownloadMessage::Started, "zh-CN"));
  show_toast(*window_, download_message(DownloadMessage::Succeeded, "en"));
  EXPECT_EQ(window_->evaluated_scripts(),
            (std::vector<std::string>{"dorvToast(\"开始下载中~\");",
                                      "dorvToast(\"Download successful, saved to download directory~\");"}));
}

TEST_F(ShowToastTest, FailureIsOnlyLogged) {
  window_->fail(FakeWindow::Op::Eval, Error("web view gone"));
  ::testing::internal::CaptureStderr();
  show_toast(*window_, "Download failed~");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Dorv] Failed to show toast: web view gone\n");
  EXPECT_TRUE(window_->evaluated_scripts().empty());
}

}  // namespace
}  // namespace dorv
