#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/embedded.h"
#include "shell/shell_config.h"

namespace dorv {

namespace {

// A stop before the event loop: the message on standard error, then the
// process ends at once with kStartupFailureStatus.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "[Dorv] %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailureStatus);
}

}  // namespace

Result<void> run_on_named_thread(const std::string& name, std::size_t stack_size, const std::function<void()>& work) {
  struct Job {
    const std::function<void()>* work;
    std::string name;
  } job{&work, name.substr(0, 15)};  // Linux keeps 15 bytes of a thread name

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
    pthread_attr_destroy(&attr);
    return fail(std::string(std::strerror(rc)));
  }
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), j->name.c_str());
        (*j->work)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

void run() {
  auto config = dorv_config_from_json(embedded::kDorvConfigText);
  if (!config) stop("Failed to parse dorv config: " + config.error().to_string());

  auto shell_config = shell::read_shell_config(embedded::kShellConfigText);
  if (!shell_config) stop("Failed to parse the shell configuration: " + shell_config.error().message);

  if (config->windows.empty()) stop("dorv.json must define at least one window configuration");

  std::optional<Result<shell::AppContext>> context;
  auto assets = shell::embedded_asset_table();
  auto started = run_on_named_thread(kContextThreadName, kContextThreadStack,
                                     [&] { context.emplace(shell::create_generated_context(std::move(assets))); });
  if (!started) stop("unable to create thread with 8MiB stack: " + started.error().message);
  if (!*context) stop("cannot create the application context: " + context->error().message);

  // The window shell comes next; until it is built the program stops here.
  std::fprintf(stderr, "[Dorv] %s %s: configuration and context ready; no window shell in this build yet\n",
               shell_config->product_name.value_or("dorv").c_str(), (*context)->package_info.version.to_string().c_str());
  std::exit(0);
}

void app_main() { run(); }

}  // namespace dorv
