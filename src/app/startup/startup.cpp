#include "app/startup/startup.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "app/startup/startup_config.h"
#include "base/diagnostic.h"
#include "shell/backend.h"
#include "shell/embedded.h"
#include "shell/shell_config.h"

namespace dorv {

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
  shell::gtk::startup_phase(shell::gtk::StartupPhase::Main);
  // The embedded configuration texts; either one that does not read stops here.
  auto config = dorv_config_from_json(embedded::kDorvConfigText);
  if (!config) fatal("Failed to parse dorv config: " + config.error().to_string(), kStartupFailureStatus);
  auto shell_config = shell::read_shell_config(embedded::kShellConfigText);
  if (!shell_config) {
    fatal("Failed to parse the shell configuration: " + shell_config.error().message, kStartupFailureStatus);
  }

  // Every window is built from the first window entry, so one must exist.
  if (config->windows.empty()) {
    fatal("dorv.json must define at least one window configuration", kStartupFailureStatus);
  }

  // The switches, and the facilities and handlers on a new application builder.
  const StartupSwitches switches = derive_switches(*config);
  shell::AppBuilder builder = make_app_builder(std::move(*config), std::move(*shell_config));

  // The application context, made on a thread of its own and waited for at once.
  std::optional<Result<shell::AppContext>> context;
  auto assets = shell::embedded_asset_table();
  auto started = run_on_named_thread(kContextThreadName, kContextThreadStack,
                                     [&] { context.emplace(shell::create_generated_context(std::move(assets))); });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().message, kStartupFailureStatus);
  if (!*context) {
    // A context that cannot be made is a fault of the build itself.
    fatal(context->error().message, kFaultStatus);
  }
  shell::gtk::startup_phase(shell::gtk::StartupPhase::ContextReady);

  // The application: the display, the single-instance claim, the declared tray.
  auto app = shell::gtk::build_app(std::move(builder), std::move(context->value()));
  if (!app) fatal("fatal error while building the shell application: " + app.error().message, 1);

  // The event loop; it never returns.
  shell::gtk::run_app(*app, make_run_event_handler(switches));
}

void app_main() { run(); }

}  // namespace dorv
