// Last-address memory and the taskbar icon against the in-memory shell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "app/window/last_url.h"
#include "app/window/taskbar_icon.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

using testing::FakeApp;
using testing::FakeAppHandle;
using testing::FakeImage;
using testing::FakePathResolver;
using testing::FakeWindow;
using testing::FakeWindowHandle;
using testing::TempDir;

// Takes the parsed value without a check, so callers pass only text that parses.
shell::Url url(const std::string& text) { return shell::Url::parse(text).value(); }

// Returns nullopt when the file can't be opened and an empty string when it is empty, so comparing
// with expected text fails for a missing file too. Binary mode keeps line endings as stored.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class LastUrlTest : public ::testing::Test {
 protected:
  // Shuts the app down while the fixture's members, including window handles of derived fixtures,
  // still exist.
  void TearDown() override { app->shutdown(); }

  // Hands back the fake's handle, looked up by label, because the tests need its recording and
  // failure switches. A failed build is only noted here, since a function that returns a value
  // can't use ASSERT.
  FakeWindowHandle open(const std::string& label, const std::string& address) {
    shell::WebviewWindowSettings settings;
    settings.label = label;
    settings.url = shell::ExternalUrl{url(address)};
    auto built = app->build_webview_window(std::move(settings));
    EXPECT_TRUE(built.ok());
    return app->window(label);
  }

  // Asks the resolver on each call, so file() and write() follow a folder changed with
  // paths().set(). They need a folder that resolves and can't be used while AppData is set to
  // fail.
  std::filesystem::path dir() const { return app->paths().app_data_dir().value(); }
  std::filesystem::path file() const { return dir() / kLastUrlFile; }

  // Creates the folder first because an ofstream makes none. The unnamed stream closes at the end
  // of its statement, so the content is on disk before the code under test reads it.
  void write(const std::string& content) {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << content;
  }

  // Runs `action` and returns what it wrote to standard error.
  template <class F>
  std::string stderr_of(F action) {
    ::testing::internal::CaptureStderr();
    // Captures can't be nested, since GoogleTest allows one at a time for standard error. The
    // returned text includes line breaks, so expected messages end in one.
    action();
    return ::testing::internal::GetCapturedStderr();
  }

  // Must stay above app: members are initialised in this order, and create() needs the path.
  // Destruction runs in reverse, so the folder outlives the app handle.
  TempDir temp;
  FakeAppHandle app = FakeApp::create(temp.path());
};

TEST_F(LastUrlTest, SavesOnlyWebAddressesOfTheMainWindow) {
  struct Case {
    std::string address;
    std::string content;  // of the file afterwards
  };
  const std::vector<Case> cases{
      {"https://games.example.com/play?level=3#top", "https://games.example.com/play?level=3#top"},
      {"http://games.example.com", "http://games.example.com/"},
      {"HTTPS://Games.Example.com:443/a%20b", "https://games.example.com/a%20b"},
      // Escapes the standard keeps as written, malformed ones too.
      {"https://games.example.com/play%zz?q=100%#a%", "https://games.example.com/play%zz?q=100%#a%"},
      {"about:blank", "earlier"},
      {"data:text/html,hi", "earlier"},
      {"dorv://localhost/index.html", "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    write("earlier");
    auto window = open("dorv", c.address);
    EXPECT_EQ(stderr_of([&] { save_last_url(*app); }), "");
    EXPECT_EQ(read_file(file()), c.content);
    window->destroy();
  }
}

TEST_F(LastUrlTest, WithoutAMainWindowNothingHappens) {
  // The address itself could be saved; only the label differs from the main window's.
  open("dorv-1", "https://games.example.com/");
  EXPECT_EQ(stderr_of([&] { save_last_url(*app); }), "");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(LastUrlTest, SaveCreatesTheFolderAndReplacesTheFileWhole) {
  auto window = open("dorv", "https://games.example.com/a/very/long/address/that/is/longer");
  save_last_url(*app);
  // Stops the test on failure, because the hard link below needs this file.
  ASSERT_EQ(read_file(file()), "https://games.example.com/a/very/long/address/that/is/longer");

  // A second name for the old file: a write in place would change it too.
  const auto old_name = temp.path() / "old-last-url";
  std::filesystem::create_hard_link(file(), old_name);
  // Shorter than the first address, so an overwrite that kept the old length would leave a visible
  // tail.
  window->set_url(url("https://games.example.com/b"));
  save_last_url(*app);
  EXPECT_EQ(read_file(file()), "https://games.example.com/b");
  EXPECT_EQ(read_file(old_name), "https://games.example.com/a/very/long/address/that/is/longer");
  // No temporary file stays behind.
  std::vector<std::string> names;
  // Collects every entry of the folder, so a leftover under any name breaks the comparison.
  for (const auto& entry : std::filesystem::directory_iterator(dir())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"last-url.txt"});
}

TEST_F(LastUrlTest, SaveFailuresAreOneLineEach) {
  auto window = open("dorv", "https://games.example.com/");

  // The failures follow the steps of a save: finding the folder, reading the address, creating the
  // folder, renaming. Each block first undoes the previous fault, so one cause at a time produces
  // the message.
  app->paths().fail(FakePathResolver::Folder::AppData, Error("no data folder"));
  EXPECT_EQ(stderr_of([&] { save_last_url(*app); }), "[Dorv] Could not save the last URL: no data folder\n");

  app->paths().set(FakePathResolver::Folder::AppData, temp.path() / "app");
  window->fail(FakeWindow::Op::Url, Error("the web view has no page"));
  EXPECT_EQ(stderr_of([&] { save_last_url(*app); }), "[Dorv] Could not save the last URL: the web view has no page\n");
  window->succeed(FakeWindow::Op::Url);

  // A plain file stands where a parent folder is needed, so "blocker/app" can't be created. The
  // expected ending is the system's own error text.
  std::ofstream(temp.path() / "blocker") << "x";
  app->paths().set(FakePathResolver::Folder::AppData, temp.path() / "blocker" / "app");
  EXPECT_EQ(stderr_of([&] { save_last_url(*app); }), "[Dorv] Could not save the last URL: Not a directory\n");

  // The target is a folder: the rename fails and the temporary file goes.
  app->paths().set(FakePathResolver::Folder::AppData, temp.path() / "app");
  std::filesystem::create_directories(temp.path() / "app" / "last-url.txt" / "inside");
  const std::string line = stderr_of([&] { save_last_url(*app); });
  // Compares the start only, because the rest is the system's wording for a failed rename.
  EXPECT_EQ(line.rfind("[Dorv] Could not save the last URL: ", 0), 0u) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(temp.path() / "app")) ++entries;
  // The one entry is the folder named last-url.txt; a temporary file left beside it would make
  // two.
  EXPECT_EQ(entries, 1u);
}

TEST_F(LastUrlTest, RemembersOnlyAbsoluteWebAddresses) {
  struct Case {
    std::string content;
    std::optional<std::string> remembered;
  };
  const std::vector<Case> cases{
      {"https://games.example.com/play", "https://games.example.com/play"},
      // As an editor leaves it: the line break is not part of the address.
      {"https://games.example.com/play\n", "https://games.example.com/play"},
      {"  https://games.example.com/pl\tay \r\n", "https://games.example.com/play"},
      {"http://games.example.com", "http://games.example.com/"},
      // Read as a browser reads them.
      {"http:127.0.0.1:8765/x", "http://127.0.0.1:8765/x"},
      {"http:\\\\Games.example.com\\play?q=100%", "http://games.example.com/play?q=100%"},
      {"https://games.example.com/a b?c d#e f", "https://games.example.com/a%20b?c%20d#e%20f"},
      {"ftp://files.example.com/game.zip", std::nullopt},
      {"", std::nullopt},
      {"not an address", std::nullopt},
      {"/relative/path", std::nullopt},
      {"about:blank", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("content '" + c.content + "'");
    write(c.content);
    std::optional<shell::Url> got;
    EXPECT_EQ(stderr_of([&] { got = remembered_url(*app); }), "");
    EXPECT_EQ(got ? std::optional<std::string>(got->to_string()) : std::nullopt, c.remembered);
  }
}

TEST_F(LastUrlTest, ReadProblems) {
  // No file: nothing, silently.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(remembered_url(*app)); }), "");

  write("https://games.example.com/\xff\xfe");
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(remembered_url(*app)); }),
            "[Dorv] Could not read the last URL: stream did not contain valid UTF-8\n");

  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(remembered_url(*app)); }),
            "[Dorv] Could not read the last URL: Is a directory\n");

  app->paths().fail(FakePathResolver::Folder::AppData, Error("no data folder"));
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(remembered_url(*app)); }),
            "[Dorv] Could not locate the last URL: no data folder\n");
}

// Only a regular file of a size an address can have is read; anything else
// in its place is reported in one line, at once, and start-up goes on.
TEST_F(LastUrlTest, OnlyARegularFileOfAnAddressesSizeIsRead) {
  std::filesystem::create_directories(dir());
  std::ofstream(dir() / "kept.txt") << "https://games.example.com/kept";
  const std::string large(std::size_t{1} << 20 | 1, 'a');
  struct Case {
    std::function<void()> make;
    std::string line;  // "": remembered
  };
  const std::vector<Case> cases{
      {[&] { ASSERT_EQ(mkfifo(file().c_str(), 0600), 0); }, "[Dorv] Could not read the last URL: not a regular file\n"},
      {[&] { std::filesystem::create_symlink("/dev/zero", file()); },
       "[Dorv] Could not read the last URL: not a regular file\n"},
      {[&] { write("https://games.example.com/" + large); },
       "[Dorv] Could not read the last URL: larger than 1048576 bytes\n"},
      {[&] { std::filesystem::create_symlink(dir() / "kept.txt", file()); }, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file());
    c.make();
    // A reader that waits for a FIFO's writer is let go, and fails.
    auto reading = std::async(std::launch::async, [&] {
      std::optional<shell::Url> got;
      return std::pair{stderr_of([&] { got = remembered_url(*app); }), got};
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "reading " << c.line << " blocks";
      ::close(::open(file().c_str(), O_WRONLY | O_NONBLOCK));
    }
    const auto [line, got] = reading.get();
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(got.has_value(), c.line.empty());
  }
}

// Temporary files of saves that a crash cut short go when the address is
// read at start-up; one a running copy is writing stays.
TEST_F(LastUrlTest, StartUpRemovesLeftoversOfInterruptedSaves) {
  write("https://games.example.com/play");
  for (const char* name : {"last-url.txt.tmp-8127634-0", "last-url.txt.tmp-8127634-1", "last-url.txt.tmp-5-5",
                           "last-url.txt.old", "notes.txt.tmp-1-1"}) {
    std::ofstream(dir() / name) << "https://games.example.com/partial";
  }
  const int writer = ::open((dir() / "last-url.txt.tmp-5-5").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  EXPECT_EQ(remembered_url(*app)->to_string(), "https://games.example.com/play");
  ::close(writer);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"last-url.txt", "last-url.txt.old", "last-url.txt.tmp-5-5",
                                             "notes.txt.tmp-1-1"}));
}

TEST_F(LastUrlTest, SavedAddressReadsBack) {
  // The returned handle can be dropped: the app keeps the window, and the save finds it by its
  // label.
  open("dorv", "https://games.example.com/play?x=1#y");
  save_last_url(*app);
  auto remembered = remembered_url(*app);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->to_string(), "https://games.example.com/play?x=1#y");
}

// ---- taskbar icon ----

class TaskbarIconTest : public LastUrlTest {
 protected:
  // Runs after the base fixture's members are initialised, so app already exists here.
  FakeWindowHandle window = open("dorv", "https://games.example.com/");
  // New for each test, so each one starts with an icon that has not been loaded yet.
  TaskbarIconCell cell;
};

TEST_F(TaskbarIconTest, SetsTheDefaultIconThenTheExecutablesIcon) {
  // The two images differ in size and fill, so swapping them would show.
  app->set_default_window_icon(FakeImage::solid(2, 2, 0x11));
  app->set_executable_icon(FakeImage::solid(3, 3, 0x33));
  EXPECT_EQ(stderr_of([&] { reapply_window_icon(window, cell); }), "");
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"icon", "taskbar_icon"}));
  EXPECT_EQ(window->icon(), FakeImage::solid(2, 2, 0x11));
  EXPECT_EQ(window->taskbar_icon(), FakeImage::solid(3, 3, 0x33));

  // Without a default icon only the taskbar icon is set.
  app->set_default_window_icon(std::nullopt);
  // Leaves only the second call's record; the cell still holds the icon loaded by the first.
  window->clear_calls();
  reapply_window_icon(window, cell);
  EXPECT_EQ(window->calls(), std::vector<std::string>{"taskbar_icon"});
}

TEST_F(TaskbarIconTest, ExtractionIsTriedOnceAndReportedOnce) {
  // The lookup succeeds but yields an image of 0 by 0, which counts as a failed extraction.
  app->set_executable_icon(FakeImage{0, 0, ""});
  const std::string lines = stderr_of([&] {
    for (int i = 0; i < 3; ++i) reapply_window_icon(window, cell);
  });
  // Three calls make one lookup: the cell remembers the failure as well as a success.
  EXPECT_EQ(app->executable_icon_calls(), 1);
  // The path after the slash depends on the machine, so only the start, the end and the number of
  // lines are checked.
  EXPECT_EQ(lines.rfind("[Dorv] Failed to extract the taskbar icon from /", 0), 0u) << lines;
  EXPECT_EQ(lines.substr(lines.size() - 2), ".\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  // The default icon is still set every time.
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"icon", "icon", "icon"}));
}

TEST_F(TaskbarIconTest, ExecutableNotAvailable) {
  // Here the lookup itself fails, which has its own message; the default icon is still set.
  app->set_executable_icon(dorv::fail(Error("no executable")));
  EXPECT_EQ(stderr_of([&] { reapply_window_icon(window, cell); }),
            "[Dorv] Failed to resolve the app executable for its taskbar icon: no executable\n");
  EXPECT_EQ(window->calls(), std::vector<std::string>{"icon"});
  // Not retried, and silent from now on.
  app->set_executable_icon(FakeImage::solid(1, 1));
  EXPECT_EQ(stderr_of([&] { reapply_window_icon(window, cell); }), "");
  // An icon is available by now, yet the count stays at 1 because the first outcome is final for
  // this cell.
  EXPECT_EQ(app->executable_icon_calls(), 1);
}

TEST_F(TaskbarIconTest, WindowFailuresAreReportedAndDoNotStopTheOtherIcon) {
  window->fail(FakeWindow::Op::SetIcon, Error("icon refused"));
  window->fail(FakeWindow::Op::SetTaskbarIcon, Error("the window is gone"));
  EXPECT_EQ(stderr_of([&] { reapply_window_icon(window, cell); }),
            "[Dorv] Failed to re-apply the window icon: icon refused\n"
            "[Dorv] Failed to resolve the window handle for its taskbar icon: the window is gone\n");
  // The fake records a call even when it is set to fail, so both names show that both icons were
  // tried.
  EXPECT_EQ(window->calls(), (std::vector<std::string>{"icon", "taskbar_icon"}));
}

TEST_F(TaskbarIconTest, ConcurrentFirstUsesLoadOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { reapply_window_icon(window, cell); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(app->executable_icon_calls(), 1);
  auto calls = window->calls();
  // One load but eight uses: threads that arrive during the load must wait for the icon, since
  // skipping it would give fewer than 8.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "taskbar_icon"), 8);
}

}  // namespace
}  // namespace dorv
