#include "shell/stored_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

namespace dorv::shell {

namespace {

namespace fs = std::filesystem;

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int close() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

int lock(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// "<name>.tmp-<digits>-<digits>": what write_stored_file names its
// temporary files (and what the last-address writer named them before).
bool is_own_temporary(std::string_view entry, std::string_view name) {
  const std::string prefix = std::string(name) + ".tmp-";
  if (entry.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = entry.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && !(rest[i] >= '0' && rest[i] <= '9')) return false;
  }
  return true;
}

// "<name>." and six letters or digits: the temporary files of GLib's writer.
bool is_glib_temporary(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 7 || entry.substr(0, name.size()) != name || entry[name.size()] != '.') {
    return false;
  }
  for (char c : entry.substr(name.size() + 1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A new temporary file beside `file`, open for writing and locked, so that
// remove_stale_temporaries leaves it alone while this writer lives.
Result<std::pair<fs::path, int>> create_temporary(const fs::path& file) {
  static const std::string salt = [] {
    std::random_device device;
    return std::to_string((static_cast<std::uint64_t>(::getpid()) << 32) | device());
  }();
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = file;
    temporary += ".tmp-" + salt + "-" + std::to_string(serial++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(errno_text(errno));
    }
    struct stat status {};
    if (lock(fd, LOCK_EX) != 0 || ::fstat(fd, &status) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      ::close(fd);
      return fail(errno_text(error));
    }
    // A cleaner took the new file for a stale one before it was locked.
    if (status.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return std::pair{std::move(temporary), fd};
  }
  return fail(errno_text(EEXIST));
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  // A file system that cannot sync (EINVAL) keeps what it can.
  if (::fsync(fd) != 0 && errno != EINVAL) return fail(errno_text(errno));
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_stored_file(const fs::path& file, std::size_t limit) {
  // Non-blocking: a FIFO opens at once (and is then refused) instead of
  // waiting for a writer.
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.ok()) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(errno_text(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return fail(errno_text(errno));
  if (S_ISDIR(status.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uintmax_t>(status.st_size) > limit) return fail(too_large);

  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (content.size() + static_cast<std::size_t>(got) > limit) return fail(too_large);
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(content));
}

Result<nlohmann::json> read_stored_object(const fs::path& file) {
  auto text = read_stored_file(file);
  if (!text) return fail(text.error());
  if (!*text) return nlohmann::json::object();
  // The parser itself keeps no recursion; the depth is checked as it goes,
  // and what lies deeper is dropped at once.
  bool too_deep = false;
  auto value = nlohmann::json::parse(
      **text,
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens =
            event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) >= kStoredJsonDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep) return fail("nested deeper than " + std::to_string(kStoredJsonDepth) + " levels");
  if (value.is_discarded()) return fail("not valid JSON");
  if (!value.is_object()) return fail("not a JSON object");
  return value;
}

Result<void> write_stored_file(const fs::path& file, std::string_view content) {
  auto created = create_temporary(file);
  if (!created) return fail(created.error());
  const fs::path temporary = std::move(created->first);
  Fd fd(created->second);

  auto written = write_all(fd.get(), content);
  // Renamed while still locked, so that no cleaner takes it meanwhile.
  if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail(errno_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  fd.close();
  // The rename itself is on the disk once the folder is.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  if (Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.ok()) ::fsync(dir.get());
  return {};
}

void remove_stale_temporaries(const fs::path& file, bool glib_names) {
  const std::string name = file.filename();
  std::error_code error;
  fs::directory_iterator entries(file.parent_path().empty() ? fs::path(".") : file.parent_path(), error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string entry_name = entry.path().filename();
    const bool own = is_own_temporary(entry_name, name);
    if (!own && !(glib_names && is_glib_temporary(entry_name, name))) continue;
    const fs::path path = entry.path();
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (!fd.ok() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    // A writer holds its file locked from creation to rename.
    if (lock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // GLib's writer takes no lock: only a file left alone for a while is stale.
    if (!own && std::time(nullptr) - status.st_mtime < 60) continue;
    // Still the file that was checked, not one a writer has put there since.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != status.st_dev || named.st_ino != status.st_ino) continue;
    ::unlink(path.c_str());
  }
}

}  // namespace dorv::shell
