// The shell's services that need no window: folders, the runtime, the
// shortcut syntax and the proxy rule.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace dorv::shell {
namespace {

// Sets environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  // The old value is saved only at the first change of a name. A test that unsets XDG_DATA_HOME
  // and later sets it to "/data" thus still gets back the value from before the test. A null value
  // unsets the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // An absent variable is kept as nullopt, apart from one set to an empty text, so that the
      // destructor knows to unset it. The text is copied because setenv may invalidate what getenv
      // returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs on an early return from a failed ASSERT too, so later tests in the same process see the
  // original environment.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(XdgPaths, FollowTheEnvironmentAtEachCall) {
  ScopedEnv env;
  // Built before the variables are set, so a resolver that read them in its constructor would fail
  // below.
  const XdgPathResolver paths("com.dorv.a14e09e");
  env.set("HOME", "/home/player");
  env.set("XDG_DATA_HOME", nullptr);
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(paths.data_dir().value(), "/home/player/.local/share");
  EXPECT_EQ(paths.app_data_dir().value(), "/home/player/.local/share/com.dorv.a14e09e");
  EXPECT_EQ(paths.app_config_dir().value(), "/home/player/.config/com.dorv.a14e09e");
  EXPECT_EQ(paths.home_dir().value(), "/home/player");

  env.set("XDG_DATA_HOME", "/data");
  // A relative path in an XDG variable is ignored, and the folder falls back to .config under
  // HOME.
  env.set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(paths.app_data_dir().value(), "/data/com.dorv.a14e09e");
  EXPECT_EQ(paths.app_config_dir().value(), "/home/player/.config/com.dorv.a14e09e");

  // The data folder still resolves because XDG_DATA_HOME is absolute. The config folder has only
  // HOME to fall back on, so it must report NotFound.
  env.set("HOME", nullptr);
  EXPECT_EQ(paths.data_dir().value(), "/data");
  ASSERT_FALSE(paths.app_config_dir().ok());
  EXPECT_EQ(paths.app_config_dir().error().kind, ErrorKind::NotFound);
  EXPECT_FALSE(paths.home_dir().ok());
}

TEST(XdgPaths, DownloadFolderFromUserDirsElseHomeDownloads) {
  ScopedEnv env;
  // The process id keeps test runs in parallel out of each other's folder.
  const auto home = std::filesystem::temp_directory_path() / ("dorv_paths_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / ".config");
  env.set("HOME", home.c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  const XdgPathResolver paths("id");
  // No user-dirs.dirs exists yet, which is the first way to reach the fallback.
  EXPECT_EQ(paths.download_dir().value(), home / "Downloads");

  // "$HOME/" names the home folder itself and counts as no download folder, and a relative
  // unquoted value is not accepted; both fall back to Downloads.
  const std::pair<const char*, std::filesystem::path> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fichiers\"\n", home / "Fichiers"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home / "Downloads"},
      {"XDG_DOWNLOAD_DIR=relative\n", home / "Downloads"},
  };
  for (const auto& [text, expected] : cases) {
    // The temporary stream closes at the end of the statement, so the text is on file before
    // download_dir reads it. Opening it again replaces the previous case.
    std::ofstream(home / ".config/user-dirs.dirs") << text;
    EXPECT_EQ(paths.download_dir().value(), expected) << text;
  }
  std::filesystem::remove_all(home);
}

TEST(ThreadPoolRuntime, RunsTasksAndTimersWithoutHoldingWorkers) {
  ThreadPoolRuntime runtime(1);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
    cv.notify_all();
  };
  const auto start = std::chrono::steady_clock::now();
  // The later timer is started first, so running timers in order of submission would give the
  // wrong result.
  runtime.spawn_after(std::chrono::milliseconds(200), [&] { record("late"); });
  runtime.spawn_after(std::chrono::milliseconds(50), [&] { record("early"); });
  // A pending timer takes no worker: a plain task on the single worker runs first.
  runtime.spawn([&] { record("now"); });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
  // The clock was read before the first timer was set, so 200 ms is a true lower bound.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(ShortcutSyntax, ParsesModifiersAndOneKey) {
  struct Case {
    const char* text;
    Shortcut expected;
  };
  // The flags stand for Ctrl, Shift, Alt and Super, in that order. Case and surrounding blanks do
  // not matter, and "ArrowUp" is stored as "Up". In "Ctrl++" the second plus is the key itself,
  // recorded as "=".
  const Case ok[] = {
      {"CmdOrCtrl+Shift+K", {true, true, false, false, "K"}},
      {"ctrl+alt+f5", {true, false, true, false, "F5"}},
      {" Super + Space ", {false, false, false, true, "Space"}},
      {"Alt+ArrowUp", {false, false, true, false, "Up"}},
      {"Control+Option+1", {true, false, true, false, "1"}},
      {"F12", {false, false, false, false, "F12"}},
      {"Ctrl++", {true, false, false, false, "="}},
  };
  for (const auto& c : ok) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  for (const char* bad : {"", "   ", "Ctrl+", "Ctrl+Shift", "Ctrl+K+L", "Hyper+K", "F25", "Ctrl+é"}) {
    auto parsed = parse_shortcut(bad);
    EXPECT_FALSE(parsed.ok()) << bad;
    if (!parsed.ok()) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
}

TEST(ProxyRule, OnlyHttpAndSocks5) {
  for (const char* url : {"http://127.0.0.1:8080", "socks5://127.0.0.1"}) {
    EXPECT_TRUE(check_proxy_url(Url::parse(url).value()).ok()) << url;
  }
  // "localhost:7890" does parse, with "localhost" as its scheme, so the refusal has to come from
  // the proxy rule.
  for (const char* url : {"https://proxy.example:443", "socks4://127.0.0.1", "localhost:7890"}) {
    auto result = check_proxy_url(Url::parse(url).value());
    ASSERT_FALSE(result.ok()) << url;
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace dorv::shell
