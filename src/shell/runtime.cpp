/*
 * Runs immediate and delayed tasks on one Asio thread pool, so a timer's task lands on the same
 * workers as a spawned one.
 */
#include "shell/runtime.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace dorv::shell {

struct ThreadPoolRuntime::Impl {
  explicit Impl(unsigned workers) : pool(workers) {}
  asio::thread_pool pool;
};

ThreadPoolRuntime::ThreadPoolRuntime(unsigned workers) : impl_(std::make_unique<Impl>(workers)) {}

ThreadPoolRuntime::~ThreadPoolRuntime() {
  // Stopping first makes join wait only for tasks already running; queued tasks and timers that
  // have not fired are dropped without being run.
  impl_->pool.stop();
  impl_->pool.join();
}

void ThreadPoolRuntime::spawn(std::function<void()> task) { asio::post(impl_->pool, std::move(task)); }

void ThreadPoolRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  // The timer keeps itself alive until it fires; waiting takes no worker.
  auto timer = std::make_shared<asio::steady_timer>(impl_->pool.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& error) {
    if (!error) task();
  });
}

}  // namespace dorv::shell
