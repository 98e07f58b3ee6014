// The web view's own downloads: the destination chosen in the download
// folder, cancellation, and the status shown when a download ends, through
// the hook the window builder installs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/multi_window_state.h"
#include "app/downloads/webview_download.h"
#include "app/window/builder.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using shell::DownloadEvent;
using testing::FakeApp;
using testing::FakeAppHandle;
using testing::FakeWindowHandle;
using testing::TempDir;

constexpr const char* kSucceeded = "dorvToast(\"Download successful, saved to download directory~\");";
constexpr const char* kFailed = "dorvToast(\"Download failed~\");";
constexpr const char* kCannotSave = "dorvToast(\"Cannot save to the download directory~\");";

shell::Url url(const std::string& text) {
  auto parsed = shell::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

DownloadEvent requested(const std::string& address, fs::path proposed = {}) {
  return DownloadEvent{DownloadEvent::Kind::Requested, url(address), std::move(proposed), false};
}

DownloadEvent finished(bool success) {
  return DownloadEvent{DownloadEvent::Kind::Finished, url("blob:https://games.example.com/5d1c"), "/tmp/x", success};
}

class WebviewDownload : public ::testing::Test {
 protected:
  static constexpr const char* kLanguageVariables[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};

  void SetUp() override {
    // The messages' language comes from these alone: none set means English.
    for (const char* name : kLanguageVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    WindowConfig window;
    window.url = "https://games.example.com/play";
    window.url_type = "web";
    window.width = 1200;
    window.height = 780;
    config_.windows.push_back(window);
    config_.user_agent = {"UA-macos", "UA-linux", "UA-windows"};
    shell_config_.product_name = "Wembrick";
    shell_config_.identifier = "com.dorv.test";
  }

  void TearDown() override {
    app_->shutdown();
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kLanguageVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kLanguageVariables[i]);
      }
    }
  }

  void manage(const std::string& download_dir) {
    auto state = std::make_shared<MultiWindowState>();
    state->dorv_config.download_dir = download_dir;
    ASSERT_TRUE(app_->manage(state));
  }

  // A window built as the application builds it, with its download hook.
  FakeWindowHandle build(const std::string& label) {
    auto built = build_app_window(*app_, config_, shell_config_,
                                  WindowBuildRequest{shell::AppPath{"index.html"}, std::nullopt, label, false});
    EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().message);
    return app_->window(label);
  }

  fs::path downloads() const { return temp_.path() / "Downloads"; }

  TempDir temp_;
  FakeAppHandle app_ = FakeApp::create(temp_.path());
  DorvConfig config_;
  shell::ShellConfig shell_config_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(WebviewDownload, BlobGoesToTheFolderUnderAFreeName) {
  manage("");
  auto window = build("dorv");
  auto first = requested("blob:https://games.example.com/5d1c", "report.pdf");
  ASSERT_TRUE(window->download(first));
  EXPECT_EQ(first.destination, downloads() / "report.pdf");
  EXPECT_TRUE(fs::is_directory(downloads()));

  // The web view writes the file; the next one of that name counts on.
  std::ofstream(first.destination) << "pdf";
  auto second = requested("blob:https://games.example.com/77aa", "report.pdf");
  ASSERT_TRUE(window->download(second));
  EXPECT_EQ(second.destination, downloads() / "report-1.pdf");
  // Choosing a name shows nothing.
  EXPECT_TRUE(window->evaluated_scripts().empty());
}

TEST_F(WebviewDownload, NameFromTheProposalElseTheAddress) {
  manage("");
  auto window = build("dorv");
  struct Case {
    std::string address;
    fs::path proposed;
    std::string saved_as;
  };
  const std::string long_name = std::string(300, 'n') + ".bin";
  const Case cases[] = {
      {"https://games.example.com/files/my%20file.pdf", "", "my%20file.pdf"},
      {"https://games.example.com/files/a.zip?name=b.zip#c.zip", "", "a.zip"},
      {"data:application/octet-stream;base64,AAEC", "", "download"},
      {"blob:https://games.example.com/files/x.pdf", "", "download"},
      // An empty last segment: the earlier ones are not consulted.
      {"https://games.example.com/files/", "", "download"},
      {"https://games.example.com", "", "download"},
      // "." and ".." name nothing, so the address still may.
      {"https://games.example.com/get/save.dat", "saves/..", "save.dat"},
      {"https://games.example.com/get/save.dat", "archive.tar.gz", "archive.tar.gz"},
      {"https://games.example.com/get/save.dat", "bad\xFF.bin", "bad\xEF\xBF\xBD.bin"},
      // Hostile proposals stay inside the folder.
      {"https://games.example.com/x", "../../etc/passwd", "passwd"},
      {"https://games.example.com/x", "/abs/olute", "olute"},
      {"https://games.example.com/x", "C:\\Windows\\evil.dll", "evil.dll"},
      {"https://games.example.com/x", "C:evil", "download"},
      {"https://games.example.com/x", "..\\..\\up.txt", "up.txt"},
      {"https://games.example.com/x", "  padded.txt  ", "padded.txt"},
      // A name the folder cannot hold is cut, keeping its extension.
      {"https://games.example.com/x", long_name, std::string(240, 'n') + ".bin"},
      {"https://games.example.com/" + long_name, "", std::string(240, 'n') + ".bin"},
      // A NUL shows in the saved name.
      {"blob:https://games.example.com/5d1c", std::string("report.pdf\0.exe", 15), "report.pdf_.exe"},
      {"https://games.example.com/..%2F..%2Fetc%2Fpasswd", "", "..%2F..%2Fetc%2Fpasswd"},
  };
  for (const auto& c : cases) {
    auto event = requested(c.address, c.proposed);
    ASSERT_TRUE(window->download(event)) << c.address << " " << c.proposed;
    EXPECT_EQ(event.destination, downloads() / c.saved_as) << c.address << " " << c.proposed;
    EXPECT_EQ(event.destination.parent_path(), downloads()) << c.address << " " << c.proposed;
  }
  EXPECT_TRUE(fs::is_empty(downloads()));

  // The name leaves room for what the web view adds to it while it writes.
  auto event = requested("https://games.example.com/x", long_name);
  event.writing_suffix_bytes = 11;
  ASSERT_TRUE(window->download(event));
  EXPECT_EQ(event.destination, downloads() / (std::string(229, 'n') + ".bin"));
}

TEST_F(WebviewDownload, FolderThatCannotBeResolvedCancelsInTheOwnWindow) {
  manage("relative/dir");
  auto main = build("dorv");
  auto popup = build("dorv-1");
  auto event = requested("blob:https://games.example.com/5d1c", "report.pdf");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(popup->download(event));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Dorv] Failed to resolve download dir: Download directory must be an absolute path or ~/path\n");
  EXPECT_EQ(event.destination, "report.pdf");
  EXPECT_EQ(popup->evaluated_scripts(), std::vector<std::string>{kCannotSave});
  EXPECT_TRUE(main->evaluated_scripts().empty());
}

TEST_F(WebviewDownload, WithoutTheWindowNoMessageForACancelledDownload) {
  auto window = build("dorv-1");
  window->destroy();
  auto event = requested("https://games.example.com/a.bin");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window->download(event));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Dorv] Failed to resolve download dir: Missing app download configuration\n");
  EXPECT_TRUE(window->evaluated_scripts().empty());
}

TEST_F(WebviewDownload, DestinationThatIsNotTextCancelsSilently) {
  const fs::path folder = temp_.path() / "saves\xFF";
  manage(folder.string());
  auto window = build("dorv");
  auto event = requested("https://games.example.com/a.bin", "a.bin");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window->download(event));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Dorv] Download destination is not valid UTF-8\n");
  EXPECT_TRUE(window->evaluated_scripts().empty());
  // The folder was made before the name was looked at.
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(WebviewDownload, NameAtTheCounterLimitIsNotSaved) {
  manage("");
  auto window = build("dorv");
  fs::create_directories(downloads());
  std::ofstream(downloads() / "save-4294967295.dat") << "kept";
  auto event = requested("https://games.example.com/x", "save-4294967295.dat");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(window->download(event));
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("[Dorv] Failed to choose a download name: ", 0), 0u);
  EXPECT_EQ(window->evaluated_scripts(), std::vector<std::string>{kCannotSave});
}

TEST_F(WebviewDownload, FinishedShowsTheOutcomeInEnglishWithoutEnvironment) {
  // The page's language plays no part: no tag is ever given.
  auto window = build("dorv");
  auto ok = finished(true);
  auto failed = finished(false);
  EXPECT_TRUE(window->download(ok));
  EXPECT_TRUE(window->download(failed));
  EXPECT_EQ(window->evaluated_scripts(), (std::vector<std::string>{kSucceeded, kFailed}));

  setenv("LANG", "zh_CN.UTF-8", 1);
  window->download(ok);
  EXPECT_EQ(window->evaluated_scripts().back(), "dorvToast(\"下载成功\xEF\xBC\x8C已保存到下载目录~\");");
}

TEST_F(WebviewDownload, FinishedInAWindowThatIsGoneShowsInTheMainWindow) {
  auto main = build("dorv");
  auto popup = build("dorv-1");
  popup->destroy();
  auto event = finished(true);
  EXPECT_TRUE(popup->download(event));
  EXPECT_EQ(main->evaluated_scripts(), std::vector<std::string>{kSucceeded});
  EXPECT_TRUE(popup->evaluated_scripts().empty());

  main->destroy();
  EXPECT_TRUE(popup->download(event));
  EXPECT_EQ(main->evaluated_scripts().size(), 1u);
}

TEST_F(WebviewDownload, EveryBuiltWindowHasTheHookAndShutdownReleasesTheApp) {
  manage("");
  auto main = build("dorv");
  auto popup_built = build_app_window(
      *app_, config_, shell_config_,
      WindowBuildRequest{shell::ExternalUrl{url("https://pop.example.com/")}, shell::WindowFeatures{}, "dorv-2", true});
  ASSERT_TRUE(popup_built.ok());
  for (const auto& window : {main, app_->window("dorv-2")}) {
    auto event = requested("https://games.example.com/files/a.bin");
    ASSERT_TRUE(window->download(event)) << window->label();
    EXPECT_EQ(event.destination, downloads() / "a.bin") << window->label();
  }
  popup_built = fail("released");
  main.reset();
  app_->shutdown();
  EXPECT_EQ(app_.use_count(), 1);
}

}  // namespace
}  // namespace dorv
