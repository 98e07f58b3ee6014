// Shared set-up of the start-up, set-up, life-cycle and tray tests: an
// in-memory application in a fresh folder and the shipped configurations.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/config/config.h"
#include "shell/shell.h"
#include "shell/shell_config.h"
#include "support/fake_shell.h"
#include "support/source_files.h"

namespace dorv::startup_tests {

using testing::FakeApp;
using testing::FakeAppHandle;
using testing::FakeImage;
using testing::FakeWindow;
using testing::FakeWindowHandle;
using testing::TempDir;

inline DorvConfig shipped_config() {
  auto config = dorv_config_from_json(testing::read_source_file("resources/dorv.json"));
  EXPECT_TRUE(config.ok());
  return config.ok() ? std::move(config.value()) : DorvConfig{};
}

inline shell::ShellConfig shipped_shell_config() {
  auto config = shell::read_shell_config(testing::read_source_file("resources/shell.conf.json"));
  EXPECT_TRUE(config.ok());
  return config.ok() ? std::move(config.value()) : shell::ShellConfig{};
}

inline shell::Url url(const std::string& text) {
  auto parsed = shell::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed.value());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A window built straight on the shell, without the window builder.
inline FakeWindowHandle add_window_to(FakeApp& app, const std::string& label, bool visible = false) {
  shell::WebviewWindowSettings settings;
  settings.label = label;
  settings.visible = visible;
  auto built = app.build_webview_window(std::move(settings));
  EXPECT_TRUE(built.ok()) << label;
  return app.window(label);
}

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  void advance(std::chrono::milliseconds by) { now += by; }
};

class AppTest : public ::testing::Test {
 protected:
  void TearDown() override { app->shutdown(); }

  FakeWindowHandle add_window(const std::string& label, bool visible = false) {
    return add_window_to(*app, label, visible);
  }

  // Where the main window's last address is kept.
  std::filesystem::path last_url_path() const { return app->path().app_data_dir().value() / "last-url.txt"; }

  TempDir temp;
  FakeAppHandle app = FakeApp::create(temp.path());
};

}  // namespace dorv::startup_tests
