// Requested file names reduced to one name inside the download folder, and
// free names found by counting up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fake_shell.h"
#include "util/file_names.h"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reduces a requested file name to a single plain name, then finds a free path for it by raising a
// counter. sanitize_file_name works on text alone and falls back to "download" when nothing usable
// is left. next_file_name makes one counting step, also on text alone, and unique_download_path
// repeats that step while the path is taken on disk. A counter that cannot go higher ends the
// search with an error of kind AlreadyExists.
TEST(SanitizeFileName, KeepsTheLastNonBlankPiece) {
  // The text is split at both kinds of slash, and pieces that are blank after trimming are
  // skipped, so "reports/ " gives "reports". The dot names are judged after that choice: "x/.."
  // picks ".." and becomes "download", it does not fall back to "x". A drive-like start such as
  // "C:" is also replaced, while a colon further along stays.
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
  // Used for joining text only; nothing is read or written there.
  const fs::path folder = "/downloads";
  for (const auto& requested : hostile) {
    const std::string name = sanitize_file_name(requested);
    ASSERT_FALSE(name.empty()) << requested;
    // The explicit length 3 puts the NUL into the search set; as a plain literal the set would end
    // before it.
    EXPECT_EQ(name.find_first_of(std::string("/\\\0", 3)), std::string::npos) << requested;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // A letter and a colon in front would be taken as a drive on Windows, and joining such a name
    // could drop the folder.
    EXPECT_FALSE(name.size() >= 2 && name[1] == ':') << requested;
    const fs::path joined = folder / name;
    EXPECT_EQ(joined.parent_path(), folder) << requested;
    // The second check folds dots away first, so a name that climbs out after normalising would
    // show up here.
    EXPECT_EQ(joined.lexically_normal().parent_path(), folder) << requested;
  }
  // NUL splits like a slash: "evil.sh" and ".txt" are two pieces and the last one wins. In the
  // next line the piece after NUL is empty, so ".." is chosen and replaced.
  EXPECT_EQ(sanitize_file_name(std::string("evil.sh\0.txt", 12)), ".txt");
  EXPECT_EQ(sanitize_file_name(std::string("..\0", 3)), "download");
}

// The counter is the number after the last hyphen of the stem, and the extension starts at the
// last dot unless that dot opens the name. Leading zeros and a plus sign are read but not kept:
// "01" gives 2 and "+7" gives 8. The number must fit 32 unsigned bits, so 4294967296 is treated as
// part of the name and "-1" is appended.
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

// 4294967295 is the largest 32-bit value: it still reads as a counter but cannot be raised. It
// must give an error and not wrap round to 0.
TEST(NextFileName, FailsAtTheCounterLimit) {
  auto next = next_file_name("x-4294967295.bin");
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().kind, ErrorKind::AlreadyExists);
  EXPECT_NE(next.error().message.find("x-4294967295.bin"), std::string::npos) << next.error().message;
}

class UniqueDownloadPathTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (temp_.path() / name).string(); }
  // The content does not matter; the entry only has to exist.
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
  // The link's target is missing, so a check that follows links would call the name free. The
  // entry itself has to count as taken.
  fs::create_symlink(temp_.path() / "missing", temp_.path() / "a-3.txt");  // dangling
  auto unique = unique_download_path(path("a.txt"));
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(*unique, path("a-4.txt"));
  // Nothing existing was touched.
  EXPECT_TRUE(fs::is_symlink(temp_.path() / "a-3.txt"));
  // Creating a file through the dangling link would have made its target appear.
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));
}

// The first search moves from 4294967294 to the last possible counter, which is free. Once that is
// taken too, the search has to end with an error.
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

// Only the file name part is rewritten; the folder part comes back as written, with "sub/.." still
// in it.
TEST_F(UniqueDownloadPathTest, ParentDotsInTheFolderAreLeftAlone) {
  fs::create_directory(temp_.path() / "sub");
  touch("x.bin");
  auto unique = unique_download_path((temp_.path() / "sub" / ".." / "x.bin").string());
  ASSERT_TRUE(unique.ok());
  EXPECT_EQ(*unique, (temp_.path() / "sub" / ".." / "x-1.bin").string());
}

}  // namespace
}  // namespace dorv
