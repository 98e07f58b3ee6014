// The download folder: setting forms, folder creation and the managed state
// it is read from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/config/multi_window_state.h"
#include "app/downloads/download_dir.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakePathResolver;
using testing::TempDir;

struct SettingCase {
  std::string setting;
  // Empty: accepted.
  std::string_view error;
};

TEST(DownloadDirSetting, PosixFormsAndTheirErrors) {
  const SettingCase cases[] = {
      {"", {}},
      {"~", {}},
      {"~/Games/Saves", {}},
      {"~/../Shared", {}},
      {"/srv/games/downloads", {}},
      {"~//x", kHomeRestNotRelative},
      {"~/\\x", kHomeRestNotRelative},
      {"~/C:x", kHomeRestNotRelative},
      {"~\\x", kDownloadDirNotAbsolute},
      {"relative\\dir", kDownloadDirNotAbsolute},
      {"relative/dir", kDownloadDirNotAbsolute},
      {"\\dir", kDownloadDirNotAbsolute},
      {"C:dir", kDownloadDirNotAbsolute},
      {"D:\\Downloads", kDownloadDirNotAbsolute},
      {"~x", kDownloadDirNotAbsolute},
      {std::string("/srv/a\0b", 8), kDownloadDirNotAbsolute},
      {std::string("~/a\0b", 5), kDownloadDirNotAbsolute},
  };
  for (const auto& c : cases) {
    auto parsed = parse_download_dir_setting(c.setting, PathStyle::Posix);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.setting << ": " << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.setting;
      EXPECT_EQ(parsed.error().message, c.error) << c.setting;
    }
  }
}

TEST(DownloadDirSetting, WindowsFormsAndTheirErrors) {
  const SettingCase cases[] = {
      {"D:\\Downloads", {}},
      {"D:/Downloads", {}},
      {"\\\\server\\share\\dl", {}},
      {"//server/share", {}},
      {"\\\\?\\C:\\dl", {}},
      {"\\\\?\\UNC\\server\\share", {}},
      {"\\\\.\\device", {}},
      {"~/Games", {}},
      {"~//x", kHomeRestNotRelative},
      {"~/\\x", kHomeRestNotRelative},
      {"~/C:x", kHomeRestNotRelative},
      {"~/\\\\server\\share", kHomeRestNotRelative},
      {"~\\x", kDownloadDirNotAbsolute},
      {"relative\\dir", kDownloadDirNotAbsolute},
      {"\\dir", kDownloadDirNotAbsolute},
      {"/dir", kDownloadDirNotAbsolute},
      {"C:dir", kDownloadDirNotAbsolute},
      {"\\\\server", kDownloadDirNotAbsolute},
      {std::string("D:\\a\0b", 6), kDownloadDirNotAbsolute},
  };
  for (const auto& c : cases) {
    auto parsed = parse_download_dir_setting(c.setting, PathStyle::Windows);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.setting << ": " << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.setting;
      EXPECT_EQ(parsed.error().message, c.error) << c.setting;
    }
  }
}

TEST(WindowsPathForm, Prefixes) {
  struct Case {
    std::string path;
    WindowsPrefix prefix;
    std::size_t length;
    bool rooted;
  };
  const Case cases[] = {
      {"C:", WindowsPrefix::Disk, 2, false},
      {"c:\\x", WindowsPrefix::Disk, 2, true},
      {"\\\\server\\share\\x", WindowsPrefix::Unc, 14, true},
      {"//server/share", WindowsPrefix::Unc, 14, true},
      {"\\\\server\\", WindowsPrefix::None, 0, true},
      {"\\\\.\\COM1\\x", WindowsPrefix::Device, 8, true},
      {"\\\\?\\pictures\\x", WindowsPrefix::Verbatim, 12, true},
      {"\\\\?\\UNC\\srv\\shr\\x", WindowsPrefix::VerbatimUnc, 15, true},
      {"\\\\?\\C:\\x", WindowsPrefix::VerbatimDisk, 6, true},
      // Verbatim forms take only the reverse solidus.
      {"//?/C:/x", WindowsPrefix::Unc, 6, true},
      {"\\x", WindowsPrefix::None, 0, true},
      {"x\\y", WindowsPrefix::None, 0, false},
      {"", WindowsPrefix::None, 0, false},
  };
  for (const auto& c : cases) {
    const WindowsPathForm form = classify_windows_path(c.path);
    EXPECT_EQ(form.prefix, c.prefix) << c.path;
    EXPECT_EQ(form.prefix_length, c.length) << c.path;
    EXPECT_EQ(form.has_root, c.rooted) << c.path;
  }
}

class DownloadDirTest : public ::testing::Test {
 protected:
  void SetUp() override { app_ = FakeApp::create(temp_.path()); }
  void TearDown() override { app_->shutdown(); }

  void manage(const std::string& download_dir) {
    auto state = std::make_shared<MultiWindowState>();
    state->dorv_config.download_dir = download_dir;
    ASSERT_TRUE(app_->manage(state));
  }
  fs::path home() const { return temp_.path() / "home"; }

  TempDir temp_;
  std::shared_ptr<FakeApp> app_;
};

TEST_F(DownloadDirTest, WithoutManagedStateFails) {
  auto folder = resolve_download_dir(*app_);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, kMissingDownloadConfig);
}

TEST_F(DownloadDirTest, EmptySettingCreatesTheDownloadsFolder) {
  manage("");
  auto folder = resolve_download_dir(*app_);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, temp_.path() / "Downloads");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST_F(DownloadDirTest, HomeFormsResolveBelowHome) {
  const std::pair<std::string, fs::path> cases[] = {
      {"~", home()},
      {"~/", home()},
      {"~/Games/Saves", home() / "Games/Saves"},
      {"~/../Shared", home() / "../Shared"},
  };
  for (const auto& [setting, expected] : cases) {
    auto folder = locate_download_dir(setting, app_->path());
    ASSERT_TRUE(folder.ok()) << setting;
    EXPECT_EQ(*folder, expected) << setting;
  }
  manage("~/Games/Saves");
  auto created = resolve_download_dir(*app_);
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(fs::is_directory(home() / "Games" / "Saves"));
}

TEST_F(DownloadDirTest, AbsoluteSettingIsUsedAsIs) {
  const fs::path target = temp_.path() / "elsewhere" / "dl";
  manage(target.string());
  auto folder = resolve_download_dir(*app_);
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(*folder, target);
  EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(DownloadDirTest, ResolverErrorsPassThrough) {
  app_->paths().fail(FakePathResolver::Folder::Download, Error("unknown path"));
  app_->paths().fail(FakePathResolver::Folder::Home, Error("unknown path"));
  for (const char* setting : {"", "~", "~/x"}) {
    auto folder = locate_download_dir(setting, app_->path());
    ASSERT_FALSE(folder.ok()) << setting;
    EXPECT_EQ(folder.error().message, "unknown path") << setting;
  }
  // A setting error comes before the folder lookup.
  auto rooted = locate_download_dir("~//x", app_->path());
  ASSERT_FALSE(rooted.ok());
  EXPECT_EQ(rooted.error().message, kHomeRestNotRelative);
}

TEST_F(DownloadDirTest, RelativeHomeFromTheResolverIsRefused) {
  app_->paths().set(FakePathResolver::Folder::Home, "relative/home");
  auto folder = locate_download_dir("~/x", app_->path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, kDownloadDirNotAbsolute);
}

TEST_F(DownloadDirTest, ExistingFileOrFileParentCannotBeCreated) {
  const fs::path file = temp_.path() / "taken";
  std::ofstream(file) << "x";
  struct Case {
    fs::path folder;
    std::string os_text;
  };
  const Case cases[] = {
      {file, std::make_error_code(std::errc::not_a_directory).message()},
      {file / "below", std::make_error_code(std::errc::not_a_directory).message()},
  };
  for (const auto& c : cases) {
    auto folder = create_download_dir(c.folder);
    ASSERT_FALSE(folder.ok()) << c.folder;
    EXPECT_EQ(folder.error().message, "Cannot create download directory " + c.folder.string() + ": " + c.os_text);
  }
  // An existing folder is accepted as it is.
  ASSERT_TRUE(create_download_dir(temp_.path()).ok());
}

}  // namespace
}  // namespace dorv
