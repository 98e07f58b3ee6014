// Single-instance enforcement: the first launch holds a lock file and listens
// on a Unix socket, both in the user's private runtime folder
// ($XDG_RUNTIME_DIR, else a private folder of the application's own in the
// user's cache folder); a later launch finds the lock held, hands its
// arguments and working folder over the socket and ends. Works with and
// without a session bus.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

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

  // Main thread. From now on each launch, the ones waiting so far first, is
  // answered and goes to `on_launch` on the main loop's thread.
  void serve(SecondLaunchHandler on_launch);

  // Any thread: the exit has begun. No launch is answered from now on: the
  // waiting ones and those that come are refused, so they try again and,
  // once this instance has given the identifier up, become the first.
  void stop_accepting();

  // Main thread: gives the identifier up; the next launch becomes the first.
  void release();

  const std::filesystem::path& socket_path() const { return socket_path_; }

  struct Queue;

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  // With the lock held: listens on `path`.
  static Result<std::unique_ptr<SingleInstance>> listen_on(int lock_fd, const std::filesystem::path& path);

  std::shared_ptr<Queue> queue_;
  int lock_fd_;
  std::filesystem::path socket_path_;
  std::thread listener_;
};

// What build_app does with the facility: claims the identifier; a launch that
// was handed over ends the process here with status 0; when enforcement is
// not possible a diagnostic says so and the launch runs on its own (null).
std::unique_ptr<SingleInstance> enforce_single_instance(const std::string& identifier);

}  // namespace dorv::shell::gtk
