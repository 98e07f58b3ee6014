// Single-instance enforcement over a lock file and a Unix socket.
//
// The first launch takes an exclusive flock on "<identifier>.lock" in the
// runtime folder and listens on "<identifier>.sock" beside it. The kernel
// drops the lock when the process ends, however it ends, so a socket file
// left by a crashed first instance never blocks the next one: whoever holds
// the lock replaces the socket. A later launch finds the lock held, checks
// that the socket is this user's own (a socket of mode 0600 in a folder of
// mode 0700, both owned by the user), sends its command line and working
// folder and waits for the answer "ok", which the first instance gives from
// its main loop as it takes the launch on. Once the first instance has begun
// to exit it answers no launch: the later one tries again until it gets the
// lock, which the first gives up after its exit has saved what it saves.
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/diagnostic.h"
#include "shell/gtk/gtk_app.h"

namespace dorv::shell::gtk {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first field of every message: what it is and its format's version.
constexpr std::string_view kMagic = "dorv-second-launch/1";
constexpr std::string_view kAnswer = "ok\n";
// A command line is at most a few MiB on Linux.
constexpr std::size_t kMaxMessage = 8u << 20;
// How long a later launch keeps trying to reach the first (which may be
// between taking the lock and listening, or ending), how long each side
// waits for the other's message, and how long a later launch waits for the
// answer (the first gives it once its set-up is done).
constexpr auto kReachWindow = 5s;
constexpr int kIoTimeoutMs = 5000;
constexpr int kAnswerTimeoutMs = 30000;

std::string system_error_text(int error) { return std::system_category().message(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// The identifier as a file name.
std::string file_stem(const std::string& identifier) {
  std::string stem = identifier;
  for (char& c : stem) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (stem.empty() || stem == "." || stem == "..") stem = "dorv-app";
  return stem;
}

// $XDG_RUNTIME_DIR; without it (su, ssh and container sessions often have
// none) a folder of the application's own, `stem`, in the user's cache
// folder, made private as it is created. That folder lies in the same home
// as the data folder that one copy at a time may use, also where /tmp is
// private to a session or a container; a folder in /tmp could be taken first
// by another user, or cleaned away under a running copy. Either must be a
// folder only its owner, this user, can enter.
Result<fs::path> runtime_folder(const std::string& stem) {
  fs::path folder;
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
    folder = *runtime;
  } else {
    if (auto cache = absolute_env("XDG_CACHE_HOME")) {
      folder = *cache / stem;
    } else if (auto home = absolute_env("HOME")) {
      folder = *home / ".cache" / stem;
    } else {
      return fail(Error("neither XDG_RUNTIME_DIR nor HOME is set", ErrorKind::NotFound));
    }
    // Leaves a folder that is there as it is.
    g_mkdir_with_parents(folder.c_str(), 0700);
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return fail(Error("cannot use the runtime folder " + folder.string() + ": " + system_error_text(errno),
                      ErrorKind::NotFound));
  }
  if (!S_ISDIR(info.st_mode)) return fail(Error("the runtime folder " + folder.string() + " is not a folder"));
  if (info.st_uid != ::geteuid()) {
    return fail(
        Error("the runtime folder " + folder.string() + " belongs to another user", ErrorKind::PermissionDenied));
  }
  if ((info.st_mode & 077) != 0) {
    return fail(
        Error("the runtime folder " + folder.string() + " is open to other users", ErrorKind::PermissionDenied));
  }
  return folder;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) {
    return fail(Error("the socket path " + text + " is too long for a Unix socket", ErrorKind::InvalidInput));
  }
  text.copy(address.sun_path, text.size());
  return address;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

void set_timeout(int fd, int option, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof(timeout));
}

void set_io_timeout(int fd) {
  set_timeout(fd, SO_RCVTIMEO, kIoTimeoutMs);
  set_timeout(fd, SO_SNDTIMEO, kIoTimeoutMs);
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Everything up to the peer's end of writing; nothing on a time-out, an
// error or more than `limit` bytes.
std::optional<std::string> receive_all(int fd, std::size_t limit) {
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

// The message: the magic, the folder and each argument, each ended by NUL
// (no part of a command line can hold one).
std::string encode(const SecondLaunch& launch) {
  std::string message(kMagic);
  message += '\0';
  message += launch.cwd;
  message += '\0';
  for (const auto& arg : launch.args) {
    message += arg;
    message += '\0';
  }
  return message;
}

std::optional<SecondLaunch> decode(std::string_view message) {
  std::vector<std::string> fields;
  while (!message.empty()) {
    const auto end = message.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(message.substr(0, end));
    message.remove_prefix(end + 1);
  }
  if (fields.size() < 2 || fields[0] != kMagic) return std::nullopt;
  SecondLaunch launch;
  launch.cwd = std::move(fields[1]);
  launch.args.assign(std::make_move_iterator(fields.begin() + 2), std::make_move_iterator(fields.end()));
  return launch;
}

SecondLaunch this_launch() {
  SecondLaunch launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view rest(line);
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    launch.args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::error_code error;
  const auto cwd = fs::current_path(error);
  if (!error) launch.cwd = cwd.string();
  return launch;
}

// The socket at `path` may be talked to: a socket, this user's, closed to
// everyone else.
Result<bool> socket_is_ours(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return fail(Error("cannot look at " + path.string() + ": " + system_error_text(errno)));
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return fail(Error(path.string() + " is not this user's private socket", ErrorKind::PermissionDenied));
  }
  return true;
}

// One try at handing this launch over: true when the first instance
// confirmed it, false when it cannot be reached now.
Result<bool> try_hand_over(const fs::path& path, const std::string& message) {
  auto ours = socket_is_ours(path);
  if (!ours) return fail(ours.error());
  if (!*ours) return false;
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(Error("cannot make a socket: " + system_error_text(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return false;
  if (!peer_is_this_user(fd.get())) {
    return fail(Error("the process on " + path.string() + " is not this user's", ErrorKind::PermissionDenied));
  }
  set_io_timeout(fd.get());
  if (!send_all(fd.get(), message)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  set_timeout(fd.get(), SO_RCVTIMEO, kAnswerTimeoutMs);
  auto answer = receive_all(fd.get(), 64);
  return answer && *answer == kAnswer;
}

}  // namespace

// ---- claiming ----

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& identifier) {
  const std::string stem = file_stem(identifier);
  auto folder = runtime_folder(stem);
  if (!folder) return fail(folder.error());
  const fs::path lock_path = *folder / (stem + ".lock");
  const fs::path socket_path = *folder / (stem + ".sock");

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(Error("cannot open " + lock_path.string() + ": " + system_error_text(errno)));
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail(Error(lock_path.string() + " is not this user's lock file", ErrorKind::PermissionDenied));
  }

  const std::string message = encode(this_launch());
  const auto deadline = std::chrono::steady_clock::now() + kReachWindow;
  for (;;) {
    // Tried every round: a first instance that ends meanwhile frees it.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto instance = listen_on(lock.get(), socket_path);
      if (!instance) return fail(instance.error());
      lock.release();
      return Claim{Outcome::First, std::move(*instance)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(Error("cannot lock " + lock_path.string() + ": " + system_error_text(errno)));
    }
    auto handed = try_hand_over(socket_path, message);
    if (!handed) return fail(handed.error());
    if (*handed) return Claim{Outcome::HandedOver, nullptr};
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error("the running instance cannot be reached on " + socket_path.string()));
    }
    std::this_thread::sleep_for(50ms);
  }
}

// Holding the lock: whatever is at the socket's path was left by an
// instance that has ended, and is replaced.
Result<std::unique_ptr<SingleInstance>> SingleInstance::listen_on(int lock_fd, const fs::path& path) {
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0) {
    return fail(Error("cannot remove the old socket " + path.string() + ": " + system_error_text(errno)));
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(Error("cannot make a socket: " + system_error_text(errno)));
  // The socket is made private as it is made: a later launch refuses any
  // other. This runs before the application starts threads of its own.
  const mode_t umask_before = ::umask(077);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  const int bind_error = errno;
  ::umask(umask_before);
  if (bound != 0) return fail(Error("cannot listen on " + path.string() + ": " + system_error_text(bind_error)));
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(Error("cannot listen on " + path.string() + ": " + system_error_text(error)));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd.release(), path));
}

// ---- the first instance ----

// What the listener thread and the main loop share. Launches wait here,
// unanswered, for the main loop to take them on.
struct SingleInstance::Queue {
  std::mutex mutex;
  bool stopping = false;
  int listen_fd = -1;  // closed by the listener thread as it ends
  SecondLaunchHandler on_launch;
  std::vector<std::pair<SecondLaunch, int>> waiting;  // with their connections
};

namespace {

// Main thread: each waiting launch that takes the answer goes to the
// handler; none once the exit has begun.
void answer_waiting(const std::shared_ptr<SingleInstance::Queue>& queue) {
  std::vector<SecondLaunch> confirmed;
  SecondLaunchHandler handler;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->stopping || !queue->on_launch) return;
    handler = queue->on_launch;
    for (auto& [launch, connection] : queue->waiting) {
      // The launch confirmed is the one that learns it; one that gave up
      // waiting tries again and is not taken twice.
      if (::send(connection, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
          static_cast<ssize_t>(kAnswer.size())) {
        confirmed.push_back(std::move(launch));
      }
      ::close(connection);
    }
    queue->waiting.clear();
  }
  for (auto& launch : confirmed) handler(std::move(launch));
}

void post_answers(const std::shared_ptr<SingleInstance::Queue>& queue) {
  post_to_main([queue] { answer_waiting(queue); });
}

void listen_loop(const std::shared_ptr<SingleInstance::Queue>& queue) {
  for (;;) {
    const int accepted = ::accept4(queue->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      std::lock_guard lock(queue->mutex);
      if (queue->stopping) {
        // Launches still in the backlog are refused and try again.
        ::close(std::exchange(queue->listen_fd, -1));
        return;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
    }
    if (accepted < 0) {
      // Out of descriptors or memory: wait for better times.
      std::this_thread::sleep_for(100ms);
      continue;
    }
    Fd connection(accepted);
    if (!peer_is_this_user(connection.get())) continue;
    set_io_timeout(connection.get());
    auto message = receive_all(connection.get(), kMaxMessage);
    if (!message) continue;
    auto launch = decode(*message);
    if (!launch) continue;
    std::lock_guard lock(queue->mutex);
    if (queue->stopping) continue;  // unanswered: it tries again
    queue->waiting.emplace_back(std::move(*launch), connection.release());
    if (queue->on_launch) post_answers(queue);
  }
}

}  // namespace

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : queue_(std::make_shared<Queue>()), lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {
  queue_->listen_fd = listen_fd;
  // Later launches are received at once, on this thread, whatever the main
  // loop is doing; they are answered and delivered once serve() was called.
  listener_ = std::thread([queue = queue_] { listen_loop(queue); });
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::stop_accepting() {
  std::lock_guard lock(queue_->mutex);
  if (queue_->stopping) return;
  queue_->stopping = true;
  for (const auto& waiting : queue_->waiting) ::close(waiting.second);
  queue_->waiting.clear();
  // Refuses new connections and wakes the listener's accept.
  if (queue_->listen_fd >= 0) ::shutdown(queue_->listen_fd, SHUT_RDWR);
}

void SingleInstance::release() {
  if (lock_fd_ < 0) return;
  stop_accepting();
  if (listener_.joinable()) listener_.join();
  // Still holding the lock: the socket at this path is this instance's own.
  ::unlink(socket_path_.c_str());
  ::close(std::exchange(lock_fd_, -1));
}

void SingleInstance::serve(SecondLaunchHandler on_launch) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->on_launch = std::move(on_launch);
  }
  answer_waiting(queue_);
}

std::unique_ptr<SingleInstance> enforce_single_instance(const std::string& identifier) {
  auto claim = SingleInstance::claim(identifier);
  if (!claim) {
    diagnostic("Cannot make sure that only one copy runs (" + claim.error().message + "); this copy runs on its own");
    return nullptr;
  }
  if (claim->outcome == SingleInstance::Outcome::HandedOver) {
    // The running copy has this launch; nothing was created here.
    end_process(0);
  }
  return std::move(claim->instance);
}

// ---- the application's side ----

void GtkApp::serve_second_launches() {
  if (!single_instance_) return;
  std::function<void(App&, std::vector<std::string>, std::string)> callback;
  for (const auto& facility : builder_.facilities) {
    if (facility.name == facilities::kSingleInstance) callback = facility.on_second_instance;
  }
  std::weak_ptr<App> weak = weak_from_this();
  single_instance_->serve([weak, callback](SecondLaunch launch) {
    auto app = weak.lock();
    if (app && callback) callback(*app, std::move(launch.args), std::move(launch.cwd));
  });
}

void GtkApp::adopt_single_instance(std::unique_ptr<SingleInstance> instance) { single_instance_ = std::move(instance); }

}  // namespace dorv::shell::gtk
