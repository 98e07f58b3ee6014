// The command dispatcher's argument reading on arbitrary page calls, with
// every command body replaced by a recorder that succeeds: a known command is
// answered exactly once, an unknown one never, and every refusal is an
// argument error. The record readers also read the raw bytes on their own.
//
// Input: command name, "\n", arguments text, and optionally "\n" and the
// text of a params value, which is also sent to both record commands. A
// name of one digit 0-8 stands for the command at that place in the table.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/invoke/dispatch.h"

namespace {

using namespace dorv;

// Each input is split into a command name, arguments and params, and sent through the real
// invoke_handler with a shell whose calls fail or do nothing. It is sent once with a window and
// once with a null handle. dispatch() compares three things after every call: whether the command
// was handled, how often it was answered and how often a recorder ran, the last through the global
// `ran`, which it resets first. A broken rule aborts, which the fuzzer reports as a crash, and
// unlike assert this also works in builds with NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

const char* const kNames[] = {"download_file",        "send_notification", "increment_dock_badge", "set_dock_badge",
                              "set_dock_badge_label", "clear_dock_badge",  "update_theme_mode",    "set_zoom",
                              "webview_navigate"};

// Compares the full length, so a name from the input with a zero byte after "set_zoom" is not
// taken for the command.
bool is_command(std::string_view name) {
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// ---- a shell that does nothing: the recorders never reach it ----

Unexpected<Error> unused() { return fail("not used by the dispatcher"); }

// Holds tasks until run_all is called, all on the calling thread, which keeps each input's result
// repeatable.
class Tasks final : public shell::Runtime {
 public:
  void spawn(std::function<void()> task) override { queue.push_back(std::move(task)); }
  // The delay is dropped, so delayed tasks run in the order they were posted, among the others.
  void spawn_after(std::chrono::milliseconds, std::function<void()> task) override { spawn(std::move(task)); }
  void run_all() {
    while (!queue.empty()) {
      // The task is moved out and its slot erased before it runs, because it may spawn another and
      // make the vector reallocate. Tasks added that way are run by the same loop.
      auto task = std::move(queue.front());
      queue.erase(queue.begin());
      task();
    }
  }
  std::vector<std::function<void()>> queue;
};

// Every lookup fails with the error from unused(). Its text does not start with "invalid args `",
// so if the dispatcher passed it on as an answer, the check in dispatch() would stop the run.
class NullPaths final : public shell::PathResolver {
 public:
  Result<std::filesystem::path> data_dir() const override { return unused(); }
  Result<std::filesystem::path> app_data_dir() const override { return unused(); }
  Result<std::filesystem::path> app_config_dir() const override { return unused(); }
  Result<std::filesystem::path> download_dir() const override { return unused(); }
  Result<std::filesystem::path> home_dir() const override { return unused(); }
};

class NullApp final : public shell::App {
 public:
  shell::WindowHandle get_webview_window(std::string_view) override { return nullptr; }
  std::vector<shell::WindowHandle> webview_windows() override { return {}; }
  Result<shell::WindowHandle> build_webview_window(shell::WebviewWindowSettings) override { return unused(); }
  std::optional<shell::Monitor> primary_monitor() override { return std::nullopt; }
  std::optional<embedded::Image> default_window_icon() override { return std::nullopt; }
  Result<embedded::Image> executable_icon() override { return unused(); }
  const shell::PathResolver& path() const override { return paths; }
  shell::Runtime& runtime() override { return tasks; }
  bool remove_tray_by_id(std::string_view) override { return false; }
  Result<void> build_tray(shell::TraySettings) override { return unused(); }
  Result<void> register_shortcut_facility(shell::ShortcutHandler) override { return unused(); }
  Result<void> register_shortcut(const shell::Shortcut&) override { return unused(); }
  Result<void> save_window_state(shell::WindowStateFlags) override { return unused(); }
  void exit(int) override {}
  Result<void> show_notification(const shell::NotificationRequest&) override { return unused(); }

  NullPaths paths;
  Tasks tasks;
};

// Shares ownership of the app, which holds no window in return, so the two do not keep each other
// alive.
class NullWindow final : public shell::WebviewWindow {
 public:
  explicit NullWindow(std::shared_ptr<NullApp> owner) : owner_(std::move(owner)) {}
  const std::string& label() const override { return label_; }
  shell::AppHandle app() const override { return owner_; }
  Result<void> show() override { return unused(); }
  Result<void> hide() override { return unused(); }
  Result<void> minimize() override { return unused(); }
  Result<void> set_focus() override { return unused(); }
  Result<bool> is_visible() override { return unused(); }
  Result<void> set_title(const std::string&) override { return unused(); }
  Result<void> set_icon(const embedded::Image&) override { return unused(); }
  Result<void> set_taskbar_icon(const embedded::Image&) override { return unused(); }
  Result<void> close() override { return unused(); }
  Result<bool> is_fullscreen() override { return unused(); }
  Result<void> set_fullscreen(bool) override { return unused(); }
  Result<shell::Url> url() override { return unused(); }
  Result<void> eval(const std::string&) override { return unused(); }
  Result<void> set_zoom(double) override { return unused(); }
  Result<void> reload() override { return unused(); }
  Result<void> with_webview(std::function<void(shell::NativeWebview&)>) override { return unused(); }
  Result<void> set_theme(shell::Theme) override { return unused(); }
  Result<void> set_badge_count(std::optional<std::int64_t>) override { return unused(); }
  Result<std::vector<shell::Cookie>> cookies_for_url(const shell::Url&) override { return unused(); }

 private:
  std::shared_ptr<NullApp> owner_;
  std::string label_ = "dorv";
};

// ---- recorders ----

int ran = 0;

// Counts a body as run and gives the success that the dispatcher has to turn into an answer.
Result<void> record() {
  ++ran;
  return {};
}

CommandBodies recorders() {
  CommandBodies bodies;
  bodies.download_file = [](shell::WindowHandle window, shell::AppHandle app, DownloadFileParams, std::string,
                            DownloadDone done) {
    // Half of the calls come with a null webview. This stops the run if the dispatcher starts a
    // download without a window instead of refusing the call.
    check(window && app);
    done(record());
  };
  bodies.send_notification = [](shell::App&, const NotificationParams&) { return record(); };
  bodies.increment_dock_badge = [](shell::App&) { return record(); };
  bodies.set_dock_badge = [](shell::App&, std::optional<std::int64_t>) { return record(); };
  bodies.set_dock_badge_label = [](shell::App&, std::optional<std::string>) { return record(); };
  bodies.clear_dock_badge = [](shell::App&) { return record(); };
  // This body returns nothing, so the result is dropped and the dispatcher has to produce the
  // answer itself.
  bodies.update_theme_mode = [](shell::App&, const std::string&) { (void)record(); };
  bodies.set_zoom = [](shell::WebviewWindow&, double) { return record(); };
  bodies.webview_navigate = [](shell::WebviewWindow&, const std::string&) { return record(); };
  return bodies;
}

void dispatch(const std::string& name, const std::string& args, const shell::WindowHandle& webview, NullApp& app,
              const CommandBodies& bodies) {
  int answers = 0;
  bool refused = false;
  ran = 0;
  shell::InvokeRequest request{name, args, webview, "https://site.example/", true};
  const bool handled = invoke_handler(Invoke{std::move(request),
                                             [&](Result<std::string> result) {
                                               ++answers;
                                               if (result) {
                                                 check(*result == "null");
                                                 return;
                                               }
                                               refused = true;
                                               check(result.error().kind == ErrorKind::InvalidInput);
                                               check(result.error().message.rfind("invalid args `", 0) == 0);
                                             }},
                                      bodies);
  app.tasks.run_all();
  check(handled == is_command(name));
  check(answers == (handled ? 1 : 0));
  check(ran == (handled && !refused ? 1 : 0));
}

}  // namespace

namespace dorv {
// The download itself is not under test here.
void download_file(shell::WindowHandle, shell::AppHandle, DownloadFileParams, std::string, DownloadDone done) {
  // If the dispatcher called this instead of the recorder it was given, the error would fail the
  // prefix check in dispatch().
  done(fail("not built into this target"));
}
}  // namespace dorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CommandBodies bodies = recorders();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a newline, substr(0, npos) makes the whole input the name, the arguments stay empty
  // and there is no params value.
  const std::size_t first = input.find('\n');
  std::string name(input.substr(0, first));
  // For the input "7", newline, "{}", the name becomes kNames[7], "set_zoom", and the arguments
  // "{}".
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '8') name = kNames[name[0] - '0'];
  std::string args;
  std::optional<std::string> params;
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    args = std::string(rest.substr(0, second));
    // Later newlines stay in the params text, while the arguments can hold none. Nothing after the
    // second newline still counts as a params value, an empty one.
    if (second != std::string_view::npos) params = std::string(rest.substr(second + 1));
  }

  // A new app for each input, so no queued task carries over to the next.
  auto app = std::make_shared<NullApp>();
  shell::WindowHandle window = std::make_shared<NullWindow>(app);
  for (const auto& webview : {window, shell::WindowHandle()}) {
    dispatch(name, args, webview, *app, bodies);
    if (params) {
      // The text is pasted in unescaped, so it can be malformed or add members of its own: 1,"x":2
      // gives {"params":1,"x":2}. Whatever results, the call must still be answered exactly once.
      dispatch("download_file", "{\"params\":" + *params + "}", webview, *app, bodies);
      dispatch("send_notification", "{\"params\":" + *params + "}", webview, *app, bodies);
    }
  }

  if (params) {
    // A successful read is accepted as it is; a refused one must carry a message.
    if (auto read = download_file_params_from_json(*params); !read) check(!read.error().message.empty());
    if (auto read = notification_params_from_json(*params); !read) check(!read.error().message.empty());
  }
  return 0;
}
