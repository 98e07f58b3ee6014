// A small HTTP client over libcurl (loaded at the first use, not with the
// executable) for the download command: one GET that
// follows redirects by hand, with the defaults a plain client has (no
// time-out, no user agent, "Accept: */*", the environment's proxy), and
// hands the final response's head and body pieces to a receiver as they
// arrive. Only http and https are spoken, for the request and every redirect.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/url.h"

namespace dorv::http {

// Redirects followed in a row; one more ends the request.
inline constexpr int kMaxRedirects = 10;

// The registry's reason phrase of a status code; none for a code without one.
std::optional<std::string_view> reason_phrase(long status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// Takes the final response (the one no redirect is followed from).
class ResponseReceiver {
 public:
  virtual ~ResponseReceiver() = default;
  // The head has arrived: its status code. An error ends the transfer.
  virtual Result<void> on_head(long status) = 0;
  // The next piece of the body. An error ends the transfer.
  virtual Result<void> on_body(std::string_view piece) = 0;
};

// Why a request did not end with its body complete.
struct TransferError {
  enum class Stage {
    Request,   // no final response head: connection, TLS, scheme, redirects
    Body,      // the body broke off after the head
    Receiver,  // the receiver's own error ended it
  };
  Stage stage = Stage::Request;
  // The client's text (Request, Body) or the receiver's error (Receiver).
  Error error;
};

// One client per download; not shared between threads at the same time.
class Client {
 public:
  // Fails when libcurl cannot be loaded, and with libcurl's text when a
  // handle cannot be made or set up.
  static Result<Client> build();

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // GET `url`; `cookie` is the "Cookie" header's value, sent until a
  // redirect leaves the original host and port. Each followed request names
  // the previous address in "Referer" (without user name, password and
  // fragment), except from https to http. Redirects followed: 301, 302, 303,
  // 307 and 308 with a Location; any other status is the final one. Blocks
  // until the transfer ends.
  Result<void, TransferError> get(const shell::Url& url, const std::optional<std::string>& cookie,
                                  ResponseReceiver& receiver);

  struct State;

 private:
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ---- address helpers, exposed for tests ----

// The text curl is given for `url`: without its fragment, with control
// bytes, spaces and bytes of 128 or more after the host percent-encoded.
std::string request_text(const shell::Url& url);

// `location` resolved against `base` (both texts); the resolver's error text
// when it cannot be.
Result<std::string> resolve_location(const std::string& base, std::string_view location);

// `address` without user name, password and fragment, for a Referer.
Result<std::string> referer_text(const std::string& address);

// The Referer of a followed request from `from` to `to`: none from https to
// http, else referer_text of `from`.
std::optional<std::string> redirect_referer(const shell::Url& from, const shell::Url& to);

// The port a request to `url` goes to: its own, or the scheme's default.
int effective_port(const shell::Url& url);

}  // namespace dorv::http
