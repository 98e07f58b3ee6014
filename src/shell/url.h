// Absolute URLs as the shell's routing and permission test see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dorv::shell {

// A parsed absolute URL, read and written as web browsers do (the WHATWG URL
// Standard's basic URL parser without a base): whatever a web view reports
// parses, and to_string() gives the text a browser gives for it. Characters
// outside a component's allowed set are percent-encoded; escapes already
// written, also malformed ones ("100%"), stay as they are. For the special
// schemes (http, https, ws, wss, ftp, file) "\" counts as "/", the slashes
// after the scheme may be missing or doubled, the host is lower-cased
// (internationalised names in their "xn--" form, IPv4 numbers in dotted
// decimal), dot segments of the path are resolved, an empty path reads "/"
// and a port equal to the scheme's default is dropped.
class Url {
 public:
  // Fails for relative or malformed text (a special scheme without a host,
  // a bad host or port); the message names the text.
  static Result<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }  // lower case
  // Empty when there is none; an IPv6 address without its brackets.
  const std::string& host() const { return host_; }
  // The host as to_string() writes it: an IPv6 address between brackets.
  std::string printed_host() const;
  // Absent when none was given or when it is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Segments joined by "/" ("/a/b"), or the opaque text after the scheme
  // ("blank" in "about:blank").
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }        // without "?"
  const std::string& fragment() const { return fragment_; }  // without "#"
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }

  std::string to_string() const;

 private:
  friend class UrlParser;
  Url() = default;

  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string username_;
  std::string password_;
  std::string path_;
  std::string query_;
  std::string fragment_;
  bool has_host_ = false;
  // A path of segments whose first is empty, without a host: written after
  // "/." so that it does not read as a host.
  bool path_needs_dot_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

}  // namespace dorv::shell
