#include "app/downloads/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <array>
#include <mutex>
#include <type_traits>
#include <utility>

namespace dorv::http {

namespace {

struct Phrase {
  long status;
  std::string_view text;
};

// The reason phrases of the IANA HTTP status code registry.
constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_name(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(line[i]) != name[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 404").
std::optional<long> parse_status_line(std::string_view line) {
  if (line.substr(0, 5) != "HTTP/") return std::nullopt;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  long status = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

// libcurl, loaded at its first use rather than with the executable: it and
// its TLS, LDAP and SSH libraries would add to every start-up what only a
// download needs. The functions' types are the header's.
struct Curl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The library's name of ABI 4, which every libcurl since 7.16 has kept.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// The loaded and initialised library, or why it is not there.
Result<const Curl*> curl_library() {
  static std::once_flag once;
  static Curl curl{};
  static std::string failure;
  std::call_once(once, [] {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* text = dlerror();
      failure = std::string("cannot load the HTTP library: ") + (text ? text : kCurlLibrary);
      return;
    }
    bool complete = true;
    const auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
      if (!function && complete) {
        complete = false;
        failure = std::string("the HTTP library ") + kCurlLibrary + " lacks " + name;
      }
    };
    find(curl.global_init, "curl_global_init");
    find(curl.easy_init, "curl_easy_init");
    find(curl.easy_setopt, "curl_easy_setopt");
    find(curl.easy_perform, "curl_easy_perform");
    find(curl.easy_cleanup, "curl_easy_cleanup");
    find(curl.easy_strerror, "curl_easy_strerror");
    find(curl.slist_append, "curl_slist_append");
    find(curl.slist_free_all, "curl_slist_free_all");
    find(curl.url, "curl_url");
    find(curl.url_set, "curl_url_set");
    find(curl.url_get, "curl_url_get");
    find(curl.url_cleanup, "curl_url_cleanup");
    find(curl.url_strerror, "curl_url_strerror");
    find(curl.free, "curl_free");
    if (!complete) return;
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      failure = curl.easy_strerror(code);
    }
  });
  if (!failure.empty()) return fail(failure);
  return &curl;
}

struct Slist {
  const Curl& curl;
  curl_slist* list = nullptr;
  ~Slist() { curl.slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

struct CurlUrl {
  const Curl& curl;
  CURLU* handle = curl.url();
  ~CurlUrl() { curl.url_cleanup(handle); }
};

Result<std::string> url_text(const Curl& curl, CURLU* handle) {
  char* text = nullptr;
  const CURLUcode code = curl.url_get(handle, CURLUPART_URL, &text, 0);
  if (code != CURLUE_OK) return fail(curl.url_strerror(code));
  std::string out(text);
  curl.free(text);
  return out;
}

}  // namespace

std::optional<std::string_view> reason_phrase(long status) {
  for (const auto& phrase : kPhrases) {
    if (phrase.status == status) return phrase.text;
  }
  return std::nullopt;
}

std::string status_text(long status) {
  const auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string request_text(const shell::Url& url) {
  std::string text = url.to_string();
  if (url.has_fragment()) text.resize(text.size() - url.fragment().size() - 1);
  std::size_t start = text.find("://");
  start = start == std::string::npos ? text.find(':') + 1 : text.find_first_of("/?", start + 3);
  if (start == std::string::npos) return text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = text.substr(0, start);
  for (std::size_t i = start; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::string> resolve_location(const std::string& base, std::string_view location) {
  auto curl = curl_library();
  if (!curl) return fail(curl.error());
  CurlUrl url{**curl};
  if (!url.handle) return fail("out of memory");
  CURLUcode code = url.curl.url_set(url.handle, CURLUPART_URL, base.c_str(), 0);
  if (code != CURLUE_OK) return fail(url.curl.url_strerror(code));
  const std::string relative(trim(location));
  code = url.curl.url_set(url.handle, CURLUPART_URL, relative.c_str(), CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (code != CURLUE_OK) return fail(url.curl.url_strerror(code));
  return url_text(url.curl, url.handle);
}

Result<std::string> referer_text(const std::string& address) {
  auto curl = curl_library();
  if (!curl) return fail(curl.error());
  CurlUrl url{**curl};
  if (!url.handle) return fail("out of memory");
  CURLUcode code = url.curl.url_set(url.handle, CURLUPART_URL, address.c_str(), 0);
  if (code != CURLUE_OK) return fail(url.curl.url_strerror(code));
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_FRAGMENT}) {
    url.curl.url_set(url.handle, part, nullptr, 0);
  }
  return url_text(url.curl, url.handle);
}

std::optional<std::string> redirect_referer(const shell::Url& from, const shell::Url& to) {
  if (from.scheme() == "https" && to.scheme() == "http") return std::nullopt;
  auto text = referer_text(request_text(from));
  if (!text) return std::nullopt;
  return std::move(*text);
}

int effective_port(const shell::Url& url) {
  if (url.port()) return *url.port();
  if (url.scheme() == "https") return 443;
  if (url.scheme() == "http") return 80;
  return -1;
}

// ---- the client ----

struct Client::State {
  const Curl& api;
  CURL* curl = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  // The response in progress.
  ResponseReceiver* receiver = nullptr;
  std::optional<long> status;
  std::string location;
  bool redirect = false;    // its head asks for a redirect that is followed
  bool final_head = false;  // the head of the final response has arrived
  std::optional<Error> receiver_error;

  explicit State(const Curl& library) : api(library) {}
  ~State() {
    if (curl) api.easy_cleanup(curl);
  }

  void begin_request(ResponseReceiver& target) {
    receiver = &target;
    status.reset();
    location.clear();
    redirect = false;
    final_head = false;
    receiver_error.reset();
    error_buffer[0] = '\0';
  }

  std::string error_text(CURLcode code) const {
    std::string text = error_buffer[0] ? std::string(error_buffer.data()) : api.easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // One header line; the blank line ends a head. Interim (1xx) heads are
  // skipped, and so are trailers after the final head.
  bool header_line(std::string_view line) {
    if (final_head || redirect) return true;
    if (auto code = parse_status_line(line)) {
      status = code;
      location.clear();
      return true;
    }
    if (trim(line).empty()) {
      if (!status || (*status >= 100 && *status < 200)) {
        status.reset();
        return true;
      }
      if (is_followed_redirect(*status) && !location.empty()) {
        redirect = true;
        return true;
      }
      final_head = true;
      auto accepted = receiver->on_head(*status);
      if (!accepted) {
        receiver_error = accepted.error();
        return false;
      }
      return true;
    }
    if (location.empty() && starts_with_name(line, "location")) location = std::string(trim(line.substr(9)));
    return true;
  }

  bool body_piece(std::string_view piece) {
    if (redirect) return true;  // a followed redirect's body is dropped
    if (!final_head) return false;
    auto written = receiver->on_body(piece);
    if (!written) {
      receiver_error = written.error();
      return false;
    }
    return true;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    return state->header_line(std::string_view(data, size * count)) ? size * count : 0;
  }
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<State*>(user);
    return state->body_piece(std::string_view(data, size * count)) ? size * count : 0;
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::build() {
  auto library = curl_library();
  if (!library) return fail(library.error());
  const Curl& api = **library;
  auto state = std::make_unique<State>(api);
  state->curl = api.easy_init();
  if (!state->curl) return fail("cannot create a transfer handle");
  CURL* curl = state->curl;

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = api.easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, state->error_buffer.data());
  // Only the web's own schemes, whatever address a page gives; redirects are
  // followed here, not by curl.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // No time-out: curl's 300 s default for connecting is lifted, so only the
  // system's own connect limit applies.
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(0x7FFFFFFF));
  set(CURLOPT_TIMEOUT_MS, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy tunnel's own response is not the server's head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Larger pieces mean fewer writes; the buffer is fixed, whatever the body.
  set(CURLOPT_BUFFERSIZE, 256L * 1024L);
  set(CURLOPT_HEADERFUNCTION, &State::on_header);
  set(CURLOPT_HEADERDATA, state.get());
  set(CURLOPT_WRITEFUNCTION, &State::on_write);
  set(CURLOPT_WRITEDATA, state.get());
  if (code != CURLE_OK) return fail(api.easy_strerror(code));
  return Client(std::move(state));
}

Result<void, TransferError> Client::get(const shell::Url& url, const std::optional<std::string>& cookie,
                                        ResponseReceiver& receiver) {
  State& state = *state_;
  const auto request_failure = [](std::string text) {
    return fail(TransferError{TransferError::Stage::Request, Error(std::move(text))});
  };

  shell::Url current = url;
  std::string address = request_text(url);
  bool send_cookie = cookie.has_value();
  std::optional<std::string> referer;
  for (int redirects = 0;; ++redirects) {
    Slist headers{state.api};
    bool built = headers.append("Accept: */*");
    if (send_cookie) built = built && headers.append("Cookie: " + *cookie);
    if (referer) built = built && headers.append("Referer: " + *referer);
    if (!built) return request_failure("out of memory");
    state.begin_request(receiver);
    CURLcode code = state.api.easy_setopt(state.curl, CURLOPT_URL, address.c_str());
    if (code == CURLE_OK) code = state.api.easy_setopt(state.curl, CURLOPT_HTTPHEADER, headers.list);
    if (code == CURLE_OK) code = state.api.easy_perform(state.curl);
    state.api.easy_setopt(state.curl, CURLOPT_HTTPHEADER, nullptr);

    if (state.receiver_error) {
      return fail(TransferError{TransferError::Stage::Receiver, *state.receiver_error});
    }
    if (code != CURLE_OK) {
      const auto stage = state.final_head ? TransferError::Stage::Body : TransferError::Stage::Request;
      return fail(TransferError{stage, Error(state.error_text(code))});
    }
    if (!state.redirect) {
      if (!state.final_head) return request_failure("The server sent no response head");
      return {};
    }

    if (redirects == kMaxRedirects) {
      return request_failure("Too many redirects: more than " + std::to_string(kMaxRedirects) +
                             " in a row, the last from " + address);
    }
    auto next_text = resolve_location(address, state.location);
    if (!next_text) {
      return request_failure("Invalid redirect location \"" + state.location + "\": " + next_text.error().message);
    }
    auto next = shell::Url::parse(*next_text);
    if (!next) return request_failure("Invalid redirect location \"" + state.location + "\": " + next.error().message);

    referer = redirect_referer(current, *next);
    // The cookies belong to the original host and port only.
    if (next->host() != url.host() || effective_port(*next) != effective_port(url)) send_cookie = false;
    current = std::move(*next);
    address = request_text(current);
  }
}

}  // namespace dorv::http
