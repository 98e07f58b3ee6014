// A cpp-httplib server on 127.0.0.1 at a free port for the download tests:
// routes are added before start(), and every request is recorded with the
// headers the tests look at.
#pragma once

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dorv::testing {

struct SeenRequest {
  std::string path;
  std::string query;  // the "i" parameter, when given
  std::string host;   // the Host header
  std::optional<std::string> cookie;
  std::optional<std::string> referer;
  std::optional<std::string> accept;
  std::optional<std::string> user_agent;
  std::optional<std::string> authorization;
};

// `text` percent-encoded but for ASCII letters, digits, ".", "-" and "_":
// one query parameter value, or a Content-Disposition filename*.
inline std::string percent_encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer() {
    // Enough workers for many downloads held open at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void get(const std::string& pattern, Handler handler) {
    server_.Get(pattern, [this, handler](const httplib::Request& request, httplib::Response& response) {
      record(request);
      handler(request, response);
    });
  }

  // Binds a free port on 127.0.0.1 and serves on a thread of its own.
  bool start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return server_.is_running();
  }
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<SeenRequest> requests_to(const std::string& path) const {
    std::vector<SeenRequest> found;
    for (auto& request : requests()) {
      if (request.path == path) found.push_back(request);
    }
    return found;
  }

  httplib::Server& raw() { return server_; }

 private:
  static std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
  }

  void record(const httplib::Request& request) {
    SeenRequest seen{request.path,
                     request.has_param("i") ? request.get_param_value("i") : std::string(),
                     request.get_header_value("Host"),
                     header(request, "Cookie"),
                     header(request, "Referer"),
                     header(request, "Accept"),
                     header(request, "User-Agent"),
                     header(request, "Authorization")};
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
};

}  // namespace dorv::testing
