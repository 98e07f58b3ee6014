// The asynchronous runtime: a pool of worker threads for tasks and timers.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace dorv::shell {

class ThreadPoolRuntime final : public Runtime {
 public:
  explicit ThreadPoolRuntime(unsigned workers = 4);
  ~ThreadPoolRuntime() override;
  ThreadPoolRuntime(const ThreadPoolRuntime&) = delete;
  ThreadPoolRuntime& operator=(const ThreadPoolRuntime&) = delete;

  void spawn(std::function<void()> task) override;
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv::shell
