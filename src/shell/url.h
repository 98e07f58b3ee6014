// Absolute URLs as the shell's routing and permission test see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace dorv::shell {

// A parsed absolute URL. Percent-encoding stays as written. For the special
// schemes (http, https, ws, wss, ftp, file) the host is lower-cased and an
// empty path reads "/"; a port equal to the scheme's default is dropped.
class Url {
 public:
  // Fails for relative or malformed text, and for a special scheme other than
  // "file" without a host; the message names the text.
  static Result<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }      // IPv6 without brackets
  // Absent when none was given or when it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }        // without "?"
  const std::string& fragment() const { return fragment_; }  // without "#"
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }

  std::string to_string() const;

 private:
  Url() = default;

  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string username_;
  std::string password_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  bool has_authority_ = false;
  bool has_password_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

}  // namespace dorv::shell
