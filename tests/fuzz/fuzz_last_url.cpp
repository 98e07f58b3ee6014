// Whatever the last-address file holds, its reader gives an http or https
// address, nothing, or a reason; never a crash. An address it gives, and any
// URL the raw bytes parse to, is printable ASCII text (spaces only inside an
// opaque path) that reads back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/window/last_url.h"
#include "scratch_file.h"
#include "shell/url.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_written_form(const dorv::shell::Url& url) {
  const std::string text = url.to_string();
  for (unsigned char c : text) check(c >= 0x20 && c < 0x7F);
  check(text.back() != ' ');
  for (const std::string* part : {&url.host(), &url.username(), &url.password(), &url.query(), &url.fragment()}) {
    check(part->find(' ') == std::string::npos);
  }
  if (url.path().find(' ') != std::string::npos) check(url.path().front() != '/');
  auto again = dorv::shell::Url::parse(text);
  check(again.ok());
  check(again->to_string() == text);
  check(again->scheme() == url.scheme() && again->host() == url.host() && again->port() == url.port());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto remembered = dorv::read_last_url(dorv::fuzz::scratch_file("last-url.txt", data, size));
  if (!remembered) {
    check(!remembered.error().message.empty());
  } else if (*remembered) {
    const auto& url = **remembered;
    check(url.scheme() == "http" || url.scheme() == "https");
    check(!url.host().empty());
    check_written_form(url);
  }
  auto url = dorv::shell::Url::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (url) check_written_form(*url);
  return 0;
}
