// Stored files: what reads, what a write leaves on the disk and in what
// order, and which leftovers of interrupted writes go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "shell/stored_file.h"

namespace dorv::shell {
namespace {

namespace fs = std::filesystem;

class StoredFile : public ::testing::Test {
 protected:
  StoredFile() {
    std::string pattern = (fs::temp_directory_path() / "dorv-stored-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~StoredFile() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(StoredFile, OnlyARegularFileWithinTheLimitReads) {
  write("plain", "0123456789abcdef");
  write("empty", "");
  write("large", std::string(17, 'x'));
  fs::create_symlink(path("plain"), path("link"));
  fs::create_symlink("/dev/zero", path("zero"));
  fs::create_directory(path("folder"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: an error
    const char* error;
  };
  const Case cases[] = {
      {"plain", "0123456789abcdef", ""},
      {"empty", "", ""},
      {"link", "0123456789abcdef", ""},  // a link to a regular file is one
      {"large", std::nullopt, "larger than 16 bytes"},
      {"zero", std::nullopt, "not a regular file"},
      {"fifo", std::nullopt, "not a regular file"},  // at once: no writer is waited for
      {"folder", std::nullopt, "Is a directory"},
  };
  for (const auto& c : cases) {
    auto read = read_stored_file(path(c.name), 16);
    if (c.content) {
      ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
      EXPECT_EQ(*read, c.content) << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().message, c.error) << c.name;
    }
  }
  auto missing = read_stored_file(path("missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_EQ(read_stored_file(path("plain") / "x").error().message, "Not a directory");
}

// Nesting that the parsed value's copy, comparison and text would follow
// recursively ends the reading long before the stack would.
TEST_F(StoredFile, AnObjectNestedTooDeeplyIsCorrupt) {
  const auto nested = [](std::size_t depth) {
    return "{\"dorv\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  auto at_limit = read_stored_object(write("at-limit", nested(kStoredJsonDepth)));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message;
  EXPECT_TRUE((*at_limit)["dorv"].is_array());

  const std::string corrupt[][2] = {
      {nested(kStoredJsonDepth + 1), "nested deeper than 64 levels"},
      {nested(100000), "nested deeper than 64 levels"},
      {"{\"a\": " + std::string(200000, '['), "nested deeper than 64 levels"},
      {"{\"main\": {\"width\": 10", "not valid JSON"},
      {"", "not valid JSON"},
      {"[{\"main\": {}}]", "not a JSON object"},
  };
  for (const auto& [text, error] : corrupt) {
    auto read = read_stored_object(write("state", text));
    ASSERT_FALSE(read.ok()) << text.substr(0, 40);
    EXPECT_EQ(read.error().message, error) << text.substr(0, 40);
  }
  auto missing = read_stored_object(path("missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, nlohmann::json::object());
}

TEST_F(StoredFile, AWriteReplacesTheWholeFileAndLeavesNothingElse) {
  const fs::path file = write("state.json", "old content that is longer");
  fs::create_hard_link(file, path("old-name"));
  ASSERT_TRUE(write_stored_file(file, "new").ok());
  EXPECT_EQ(read_text(file), "new");
  // Replaced, not written in place: the old file's other name keeps it.
  EXPECT_EQ(read_text(path("old-name")), "old content that is longer");
  EXPECT_EQ(names(), (std::vector<std::string>{"old-name", "state.json"}));

  // A folder in the file's place: the write fails and its temporary goes.
  fs::create_directories(path("taken") / "inside");
  auto failed = write_stored_file(path("taken"), "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"old-name", "state.json", "taken"}));
  EXPECT_FALSE(write_stored_file(path("no-folder") / "file", "x").ok());
}

// Leftovers of our own writers' name pattern go, unless a writer still
// holds one; GLib's pattern only where asked for, and only once it has been
// left alone for a minute; nothing else is touched.
TEST_F(StoredFile, StaleTemporariesGoAndTheRestStays) {
  const std::vector<std::string> gone{".window-state.json.tmp-123-0", ".window-state.json.tmp-88172635-41",
                                      ".window-state.json.aZ09xQ"};
  const std::vector<std::string> kept{
      ".window-state.json",        ".window-state.json.tmp-999-1",  // held by a writer
      ".window-state.json.Fresh1",                                  // GLib's, just written
      ".window-state.json.tmp-12", ".window-state.json.tmp--1",    ".window-state.json.tmp-1-2x",
      ".window-state.json.abc",    "last-url.txt.tmp-1-2",         "other.tmp-1-2"};
  for (const auto& name : gone) write(name, "x");
  for (const auto& name : kept) write(name, "x");
  fs::create_directory(path(".window-state.json.tmp-5-5"));  // not a file
  const auto minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(path(".window-state.json.aZ09xQ"), minutes_ago);
  fs::last_write_time(path(".window-state.json.abc"), minutes_ago);

  const int held = ::open(path(".window-state.json.tmp-999-1").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  remove_stale_temporaries(path(".window-state.json"), true);
  ::close(held);

  std::vector<std::string> expected = kept;
  expected.push_back(".window-state.json.tmp-5-5");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);

  // Without GLib's pattern only our own names go.
  write("last-url.txt.Abcdef", "x");
  fs::last_write_time(path("last-url.txt.Abcdef"), minutes_ago);
  remove_stale_temporaries(path("last-url.txt"));
  EXPECT_TRUE(fs::exists(path("last-url.txt.Abcdef")));
  EXPECT_FALSE(fs::exists(path("last-url.txt.tmp-1-2")));
}

// Two running copies write while a third starts and clears leftovers: no
// write fails, and the file always holds one whole content.
TEST_F(StoredFile, CleaningNeverTakesAWriteInProgress) {
  const fs::path file = path("last-url.txt");
  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread cleaner([&] {
    while (writing) remove_stale_temporaries(file);
  });
  std::vector<std::thread> writers;
  for (char tag : {'a', 'b'}) {
    writers.emplace_back([&, tag] {
      for (int i = 0; i < 150; ++i) {
        if (!write_stored_file(file, std::string(4096, tag)).ok()) ++failures;
        const std::string now = read_text(file);
        if (now != std::string(4096, 'a') && now != std::string(4096, 'b')) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  cleaner.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"last-url.txt"});
}

std::string regex_quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The data reaches the disk before the rename makes it the file, and the
// rename reaches it after: seen in the system calls of one write.
TEST_F(StoredFile, AWriteIsFlushedBeforeAndAfterItsRename) {
  if (const char* target = std::getenv("DORV_STORED_WRITE_ONCE")) {
    ASSERT_TRUE(write_stored_file(target, "content").ok());
    return;
  }
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
  const fs::path log = path("calls.log");
  const fs::path file = path("data") / "state.json";
  fs::create_directory(file.parent_path());
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // LeakSanitizer cannot run under ptrace; the traced run only writes.
  const std::string command = "ASAN_OPTIONS=detect_leaks=0 DORV_STORED_WRITE_ONCE='" + file.string() +
                              "' strace -f -qq -o '" + log.string() +
                              "' -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 '" + self +
                              "' --gtest_filter=StoredFile.AWriteIsFlushedBeforeAndAfterItsRename >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  // In this order: the temporary file opened for writing (as descriptor N)
  // and N synced; the temporary renamed to the file; the folder opened (as
  // M) and M synced.
  const std::string temporary = regex_quoted(file.string()) + R"(\.tmp-[0-9]+-[0-9]+)";
  const std::vector<std::string> steps{
      "openat\\(.*\"" + temporary + "\", O_WRONLY.* = ([0-9]+)$",
      "f(data)?sync\\(\\1\\) += 0$",
      "rename.*\"" + temporary + "\".*\"" + regex_quoted(file.string()) + "\".* = 0$",
      "openat\\(.*\"" + regex_quoted(file.parent_path().string()) + "\", O_RDONLY.*O_DIRECTORY.* = ([0-9]+)$",
      "f(data)?sync\\(\\1\\) += 0$",
  };
  std::ifstream in(log);
  std::string line, fd;
  std::size_t step = 0;
  while (step < steps.size() && std::getline(in, line)) {
    // strace starts each line with the thread's id.
    line = line.substr(line.find(' ') + 1);
    std::string pattern = steps[step];
    if (const auto back = pattern.find("\\1"); back != std::string::npos) pattern.replace(back, 2, fd);
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(pattern))) continue;
    if (match.size() > 1 && match[match.size() - 1].matched) fd = match[match.size() - 1];
    ++step;
  }
  EXPECT_EQ(step, steps.size()) << "missing: " << (step < steps.size() ? steps[step] : "") << "\ncalls:\n"
                                << read_text(log);
}

}  // namespace
}  // namespace dorv::shell
