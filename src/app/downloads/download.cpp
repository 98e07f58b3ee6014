#include "app/downloads/download.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/downloads/download_dir.h"
#include "app/downloads/file_names.h"
#include "app/downloads/http_client.h"
#include "app/downloads/messages.h"
#include "app/downloads/same_site.h"
#include "base/utf8.h"

namespace dorv {

namespace {

void show(shell::WebviewWindow& window, DownloadMessage message, const std::optional<std::string>& language) {
  show_toast(window, download_message(message, language));
}

std::string os_error_text(int code) { return std::system_category().message(code); }

// Horizontal tab, space, visible ASCII and every byte of 128 or more.
bool is_valid_header_value(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Whether `text` (as the URL parser trims it) begins with a scheme: a letter,
// then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !alpha(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.' && c != '\t' && c != '\n' &&
        c != '\r') {
      return false;
    }
  }
  return false;
}

// A file descriptor, closed when it goes.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  void reset(int fd) {
    close();
    fd_ = fd;
  }
  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // 0 when closed cleanly, else the system's error code.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Creates `path` as a new file, never opening one that exists (nor a link).
// When another writer took the name since it was chosen, counts on to the
// next free name. Gives the path created.
Result<std::string> create_new_file(std::string path, File& file) {
  while (true) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      file.reset(fd);
      return path;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fail(os_error_text(errno));
    const std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    auto next = next_file_name(std::string_view(path).substr(folder.size()));
    if (!next) return fail(next.error());
    auto free = unique_download_path(folder + *next);
    if (!free) return fail(free.error());
    path = std::move(*free);
  }
}

// The transfer of one download, once its file name, address and cookies are
// settled: runs on a thread of its own, receives the response into a new
// file and reports the outcome.
class Transfer final : public http::ResponseReceiver {
 public:
  Transfer(shell::WindowHandle window, std::optional<std::string> language, std::string target, http::Client client,
           shell::Url url, std::optional<std::string> cookie, DownloadDone done)
      : window_(std::move(window)),
        language_(std::move(language)),
        target_(std::move(target)),
        client_(std::move(client)),
        url_(std::move(url)),
        cookie_(std::move(cookie)),
        done_(std::move(done)) {}

  void run() {
    Result<void> outcome = receive();
    file_.close();
    finish(std::move(outcome));
  }

  // Ends the download without a transfer.
  void finish(Result<void> outcome) {
    if (message_) show(*window_, *message_, language_);
    DownloadDone done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(outcome));
  }

  Result<void> on_head(long status) override {
    if (status < 200 || status > 299) {
      message_ = DownloadMessage::Failed;
      return fail("Download failed with HTTP status " + http::status_text(status));
    }
    auto created = create_new_file(target_, file_);
    if (!created) {
      message_ = DownloadMessage::CannotSave;
      return fail("Failed to create file: " + created.error().message);
    }
    target_ = std::move(*created);
    return {};
  }

  Result<void> on_body(std::string_view piece) override {
    while (!piece.empty()) {
      const ssize_t written = ::write(file_.fd(), piece.data(), piece.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return write_failure(errno);
      }
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  void set_message(DownloadMessage message) { message_ = message; }

 private:
  Result<void> receive() {
    auto result = client_.get(url_, cookie_, *this);
    if (!result) {
      const http::TransferError& error = result.error();
      switch (error.stage) {
        case http::TransferError::Stage::Request: message_ = DownloadMessage::Failed; return fail(error.error.message);
        case http::TransferError::Stage::Body: return fail("Failed to get chunk: " + error.error.message);
        case http::TransferError::Stage::Receiver: return fail(error.error);
      }
    }
    // A late write error (a network file system reports some only here).
    if (const int code = file_.close()) return write_failure(code);
    message_ = DownloadMessage::Succeeded;
    return {};
  }

  Result<void> write_failure(int code) {
    message_ = DownloadMessage::CannotSave;
    return fail("Failed to write chunk: " + os_error_text(code));
  }

  shell::WindowHandle window_;
  std::optional<std::string> language_;
  std::string target_;
  http::Client client_;
  shell::Url url_;
  std::optional<std::string> cookie_;
  DownloadDone done_;
  File file_;
  std::optional<DownloadMessage> message_;
};

}  // namespace

void download_file(shell::WindowHandle window, shell::AppHandle app, DownloadFileParams params,
                   std::string initiator_url, DownloadDone done) {
  if (!window || !app) {
    done(fail("download_file needs its window and application"));
    return;
  }
  const auto& language = params.language;
  show(*window, DownloadMessage::Started, language);

  auto folder = resolve_download_dir(*app);
  if (!folder) {
    show(*window, DownloadMessage::CannotSave, language);
    done(fail(folder.error().message));
    return;
  }

  const std::string joined = (*folder / sanitize_file_name(params.filename)).string();
  if (!utf8::is_valid(joined)) {
    done(fail("Invalid output path"));
    return;
  }
  // Taken names count on; at the counter limit there is no free name.
  auto target = unique_download_path(joined);
  if (!target) {
    show(*window, DownloadMessage::CannotSave, language);
    done(fail(target.error().message));
    return;
  }

  auto client = http::Client::build();
  if (!client) {
    done(fail("Failed to build client: " + client.error().message));
    return;
  }

  auto url = shell::Url::parse(params.url);
  if (!url) {
    const std::string reason = has_scheme(params.url) ? url.error().message : "relative URL without a base";
    done(fail("Invalid URL: " + reason));
    return;
  }

  auto cookie = cookie_header_for_url(*window, *url, initiator_url);

  auto transfer = std::make_shared<Transfer>(window, language, std::move(*target), std::move(*client), std::move(*url),
                                             std::move(cookie), std::move(done));
  try {
    std::thread([transfer] { transfer->run(); }).detach();
  } catch (const std::system_error& error) {
    transfer->set_message(DownloadMessage::Failed);
    transfer->finish(fail(std::string("Cannot start the transfer: ") + error.what()));
  }
}

std::optional<std::string> cookie_header_for_url(shell::WebviewWindow& window, const shell::Url& url,
                                                 const std::string& initiator_url) {
  auto cookies = window.cookies_for_url(url);
  if (!cookies || cookies->empty()) return std::nullopt;
  // As for a top-level navigation from the initiating frame: a cross-site
  // request carries no SameSite=Strict cookie. An initiator that does not
  // parse counts as another site.
  auto initiator = shell::Url::parse(initiator_url);
  const bool cross_site = !initiator || !same_site(*initiator, url);

  std::string header;
  bool any = false;
  for (const auto& cookie : *cookies) {
    if (cross_site && cookie.same_site == shell::Cookie::SameSite::Strict) continue;
    if (any) header += "; ";
    header += format_cookie_pair(cookie);
    any = true;
  }
  if (!any || !is_valid_header_value(header)) return std::nullopt;
  return header;
}

std::string format_cookie_pair(const shell::Cookie& cookie) { return cookie.name + "=" + cookie.value; }

}  // namespace dorv
