// Requested file names reduced to one name inside the download folder, and
// free names found by counting up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/downloads/file_names.h"
#include "support/fake_shell.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SanitizeFileName, KeepsTheLastNonBlankPiece) {
  const std::pair<std::string, std::string> cases[] = {
      {"a/b\\c.txt", "c.txt"},
      {"reports/ ", "reports"},
      {"  my file.zip  ", "my file.zip"},
      {"x/..", "download"},
      {". .", ". ."},
      {"", "download"},
      {"/", "download"},
      {"C:name.txt", "download"},
      {".", "download"},
      {"..", "download"},
      {" / \\ //", "download"},
      {"a/\t\n/", "a"},
      // Unicode white space: no-break space, ideographic space, line separator.
      {"\xC2\xA0name\xE3\x80\x80\xE2\x80\xA8", "name"},
      // Other characters stay.
      {"ab:*?<>|\"\x01.txt", "ab:*?<>|\"\x01.txt"},
      {"  名前 .txt", "名前 .txt"},
      // Bytes that are not UTF-8 are ordinary characters.
      {"\xFF\xFE", "\xFF\xFE"},
      // A NUL is no separator: the saved name shows it.
      {std::string("report.pdf\0.exe", 15), "report.pdf_.exe"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {std::string("dir/\0", 5), "_"},
  };
  for (const auto& [requested, expected] : cases) EXPECT_EQ(sanitize_file_name(requested), expected) << requested;
}

// Whatever the page asks for, the joined path names one entry directly in the
// download folder.
TEST(SanitizeFileName, HostileNamesStayInsideTheFolder) {
  const std::vector<std::string> hostile = {
      "../x.bin",
      "../../../../etc/passwd",
      "..\\..\\Windows\\System32\\evil.dll",
      "/etc/passwd",
      "\\\\server\\share\\x",
      "C:\\Windows\\evil.exe",
      "D:evil",
      "x/../..",
      "x/.. ",
      std::string("..\0", 3),
      std::string(".\0.", 3),
      std::string("evil.sh\0.txt", 12),
      std::string("\0", 1),
      std::string(5000, '.'),
      std::string(5000, 'a') + "/..",
  };
  const fs::path folder = "/downloads";
  for (const auto& requested : hostile) {
    const std::string name = sanitize_file_name(requested);
    ASSERT_FALSE(name.empty()) << requested;
    EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << requested;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_FALSE(name.size() >= 2 && name[1] == ':') << requested;
    const fs::path joined = folder / name;
    EXPECT_EQ(joined.parent_path(), folder) << requested;
    EXPECT_EQ(joined.lexically_normal().parent_path(), folder) << requested;
  }
}

// `count` copies of `unit`.
std::string repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// Two CJK characters, six bytes.
const std::string kCjk = "报名";

TEST(FitFileName, CutsTheStemBetweenCharactersAndKeepsCounterAndExtension) {
  const std::string e_acute = "e\xCC\x81";                                   // "e" and a combining acute: 3 bytes
  const std::string coder = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";  // woman, ZWJ, laptop: 11 bytes
  struct Case {
    std::string name;
    std::size_t limit;
    std::string fitted;
  };
  // A cut name leaves 11 bytes for a counter: at 255 with ".txt", 240 for the rest.
  const std::vector<Case> cases{
      {std::string(251, 'a') + ".txt", 255, std::string(251, 'a') + ".txt"},
      {repeat(kCjk, 43) + ".txt", 255, repeat(kCjk, 40) + ".txt"},
      // One byte short of a whole character: the character goes.
      {"x" + repeat(kCjk, 43) + ".txt", 255, "x" + repeat(kCjk, 39) + "报" + ".txt"},
      {repeat(kCjk, 43) + "-12.txt", 255, repeat(kCjk, 40) + "-12.txt"},
      {std::string(300, 'a') + "-+007.txt", 255, std::string(240, 'a') + "-+007.txt"},
      // Neither a mark nor the part after a joiner is parted from its base.
      {"x" + repeat(e_acute, 100) + ".txt", 255, "x" + repeat(e_acute, 79) + ".txt"},
      {repeat(coder, 30) + ".txt", 255, repeat(coder, 21) + ".txt"},
      // An extension of text, not a file type, keeps its first 32 bytes.
      {"notes." + std::string(300, 'x'), 255, "notes." + std::string(32, 'x')},
      {std::string(300, 'a') + "." + std::string(100, 'x'), 255, std::string(211, 'a') + "." + std::string(32, 'x')},
      {"." + std::string(300, 'a'), 255, "." + std::string(243, 'a')},
      {std::string(300, 'a') + ".", 255, std::string(243, 'a') + "."},
      // Room for the web view's ".wkdownload" beside the name.
      {repeat(kCjk, 43) + ".txt", 244, repeat(kCjk, 38) + ".txt"},
      // A limit below 32 bytes is taken as 32.
      {std::string(40, 'a') + ".txt", 10, std::string(17, 'a') + ".txt"},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_file_name(c.name, c.limit);
    EXPECT_EQ(fitted, c.fitted) << c.name;
    EXPECT_TRUE(fitted.size() <= std::max(c.limit, kMinFileNameLimit)) << c.name;
  }
}

// Every counted name of a cut name fits with the same stem, up to the last
// counter.
TEST(FitFileName, CountedNamesOfACutNameShareItsStem) {
  const std::string cut = fit_file_name(repeat(kCjk, 43) + ".txt", 255);
  const std::string stem = cut.substr(0, cut.size() - 4);
  auto next = next_file_name(cut);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(fit_file_name(*next, 255), stem + "-1.txt");
  const std::string last = stem + "-4294967295.txt";
  EXPECT_EQ(last.size(), 255u);
  EXPECT_EQ(fit_file_name(last, 255), last);
}

TEST(NextFileName, CountsUpFromTheNamesOwnCounter) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "a-1.txt"},
      {"a-1.txt", "a-2.txt"},
      {"my-file.txt", "my-file-1.txt"},
      {"file-01.txt", "file-2.txt"},
      {"2024-05-01.txt", "2024-05-2.txt"},
      {"report-+7.txt", "report-8.txt"},
      {"file-.txt", "file--1.txt"},
      {"file-+.txt", "file-+-1.txt"},
      {"file-1a.txt", "file-1a-1.txt"},
      {"data-99999999999.bin", "data-99999999999-1.bin"},
      {"data-4294967296.bin", "data-4294967296-1.bin"},
      {"x-0.bin", "x-1.bin"},
      {"x-4294967294.bin", "x-4294967295.bin"},
      {"archive.tar.gz", "archive.tar-1.gz"},
      {".bashrc", ".bashrc-1"},
      {"name.", "name-1."},
      {"noext", "noext-1"},
      {"-5", "-6"},
  };
  for (const auto& [name, expected] : cases) {
    auto next = next_file_name(name);
    ASSERT_TRUE(next.ok()) << name;
    EXPECT_EQ(*next, expected) << name;
  }
}

TEST(NextFileName, FailsAtTheCounterLimit) {
  auto next = next_file_name("x-4294967295.bin");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, ErrorKind::AlreadyExists);
  EXPECT_NE(next.error().message.find("x-4294967295.bin"), std::string::npos) << next.error().message;
}

class UniqueDownloadPathTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (temp_.path() / name).string(); }
  void touch(const std::string& name) const { std::ofstream(temp_.path() / name) << "x"; }
  TempDir temp_;
};

TEST_F(UniqueDownloadPathTest, FreePathComesBackUnchanged) {
  auto unique = unique_download_path(path("a.txt"));
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(*unique, path("a.txt"));
}

TEST_F(UniqueDownloadPathTest, SkipsEveryTakenEntry) {
  touch("a.txt");
  touch("a-1.txt");
  fs::create_directory(temp_.path() / "a-2.txt");
  fs::create_symlink(temp_.path() / "missing", temp_.path() / "a-3.txt");  // dangling
  auto unique = unique_download_path(path("a.txt"));
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(*unique, path("a-4.txt"));
  // Nothing existing was touched.
  EXPECT_TRUE(fs::is_symlink(temp_.path() / "a-3.txt"));
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
}

TEST_F(UniqueDownloadPathTest, StopsAtTheCounterLimit) {
  touch("x-4294967294.bin");
  auto below = unique_download_path(path("x-4294967294.bin"));
  ASSERT_TRUE(below.ok());
  EXPECT_EQ(*below, path("x-4294967295.bin"));

  touch("x-4294967295.bin");
  auto at_limit = unique_download_path(path("x-4294967294.bin"));
  ASSERT_FALSE(at_limit.ok());
  EXPECT_EQ(at_limit.error().kind, ErrorKind::AlreadyExists);
}

// A name the folder cannot hold is cut, three times in a row, and each name
// can be created; a name that fits but whose counted one does not counts on
// with a cut stem.
TEST_F(UniqueDownloadPathTest, LongNamesAreCutToNamesTheFolderHolds) {
  const std::string stem = repeat(kCjk, 40);
  const std::vector<std::string> expected = {stem + ".txt", stem + "-1.txt", stem + "-2.txt"};
  for (const auto& name : expected) {
    auto unique = unique_download_path(path(repeat(kCjk, 43) + ".txt"));
    ASSERT_TRUE(unique.ok()) << unique.error().message;
    EXPECT_EQ(*unique, path(name));
    std::ofstream file(*unique);
    ASSERT_TRUE(file << "x") << name;
  }

  const std::string full = std::string(250, 'b') + ".txt";
  touch(full);
  auto counted = unique_download_path(path(full));
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(*counted, path(std::string(240, 'b') + "-1.txt"));

  // Room for a suffix the writer adds.
  auto reserved = unique_download_path(path(std::string(255, 'c')), 11);
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(*reserved, path(std::string(233, 'c')));
}

TEST_F(UniqueDownloadPathTest, ParentDotsInTheFolderAreLeftAlone) {
  fs::create_directory(temp_.path() / "sub");
  touch("x.bin");
  auto unique = unique_download_path((temp_.path() / "sub" / ".." / "x.bin").string());
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(*unique, (temp_.path() / "sub" / ".." / "x-1.bin").string());
}

}  // namespace
}  // namespace dorv
