// Single-instance enforcement: the first launch holds a lock file and listens
// on a Unix socket, both in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a private folder of the application's own in the
// user's cache folder); a later launch finds the lock held, hands its
// arguments and working folder over the socket and ends. Works with and
// without a session bus.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/result.h"

namespace dorv::shell::gtk {

// A later launch as the first instance receives it.
struct SecondLaunch {
  std::vector<std::string> args;  // its whole command line, program first
  std::string cwd;
};
using SecondLaunchHandler = std::function<void(SecondLaunch launch)>;

class SingleInstance {
 public:
  // What claim() found.
  enum class Outcome { First, HandedOver };
  struct Claim {
    Outcome outcome = Outcome::First;
    std::unique_ptr<SingleInstance> instance;  // First only
  };

  // Claims the identifier for this process. First: this process owns it
  // from now on and queues the launches that reach it. HandedOver: another
  // process owns it and confirmed that it got this launch's command line and
  // working folder. An error: enforcement is not possible here (the text
  // says why).
  static Result<Claim> claim(const std::string& identifier);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // From now on each launch, the ones queued so far first, goes to
  // `on_launch` on the main loop's thread.
  void serve(SecondLaunchHandler on_launch);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  // With the lock held: listens on `path`.
  static Result<std::unique_ptr<SingleInstance>> listen_on(int lock_fd, const std::filesystem::path& path);
  void listen_loop();
  void received(SecondLaunch launch);

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  SecondLaunchHandler on_launch_;       // under mutex_
  std::vector<SecondLaunch> pending_;  // under mutex_
  std::thread listener_;
};

// What build_app does with the facility: claims the identifier; a launch that
// was handed over ends the process here with status 0; when enforcement is
// not possible a diagnostic says so and the launch runs on its own (null).
std::unique_ptr<SingleInstance> enforce_single_instance(const std::string& identifier);

}  // namespace dorv::shell::gtk
