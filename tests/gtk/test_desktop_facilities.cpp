// The backend's desktop facilities on a real display (Xvfb in CI): the
// global shortcut, single-instance enforcement and the window-state file.
// Each case runs a whole application in a child process with its own HOME
// and XDG folders, since the run loop ends the process.
#include <gtest/gtest.h>
// After GoogleTest: the X11 headers define macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "gtk/backend_probe.h"
#include "gtk/child_support.h"
#include "shell/backend.h"
#include "shell/context.h"
#include "shell/gtk/shortcut.h"

namespace dorv::shell::gtk {
namespace {

namespace fs = std::filesystem;
namespace t = testing;
// The aspects of the window-state facility.
using enum WindowStateFlag;
using nlohmann::json;

// ---- the child's side: one application per process ----

using child::g_failures;
std::vector<std::string> g_events;

using child::check;
using child::when;

// Runs `then` on the main loop after `delay_ms`.
void after(unsigned delay_ms, std::function<void()> then) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr const char* kRootVariable = "DORV_DESKTOP_TEST_ROOT";
constexpr const char* kSecondLaunchVariable = "DORV_DESKTOP_SECOND_LAUNCH";

fs::path test_root() { return getenv(kRootVariable); }

// A fresh home and XDG folders for the child, under the test's folder; the
// parent finds them by `name`.
fs::path isolate(const std::string& name) {
  const fs::path root = test_root() / name;
  child::use_folders_under(root);
  return root;
}

// A display of the child's own, so that the keys it sends and the grabs it
// makes meet no other test running at the same time. The server ends with
// the child.
void use_own_display() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) _exit(95);
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pipe_fds[0]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(pipe_fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string number;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty()) _exit(96);
  setenv("DISPLAY", (":" + number).c_str(), 1);
}

AppContext build_context() {
  auto context = create_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
    _exit(90);
  }
  return std::move(*context);
}

const std::string& identifier() {
  static const std::string id = build_context().config.identifier;
  return id;
}

fs::path state_file(const fs::path& root) { return root / "config" / identifier() / ".window-state.json"; }

json read_json(const fs::path& file) {
  std::ifstream in(file);
  return json::parse(in, nullptr, false);
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Builds and runs the application; the child prints "SCENARIO OK" at the
// exit event when every check held, and the run ends the process.
[[noreturn]] void run_scenario(AppBuilder builder) {
  child::run_child_app(std::move(builder), build_context(), {{}, &g_events, {}, 40});
}

WebviewWindowSettings window_at(std::string label, LogicalSize size) {
  WebviewWindowSettings settings;
  settings.label = std::move(label);
  settings.url = AppPath{"/cli.js"};
  settings.inner_size = size;
  return settings;
}

// Runs a command line; `done` gets whether it exited with status 0.
void spawn(const std::vector<std::string>& argv, std::function<void(int status)> done,
           const std::optional<fs::path>& cwd = std::nullopt, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char** env = g_get_environ();
  for (const auto& assignment : extra_env) {
    const auto equals = assignment.find('=');
    env = g_environ_setenv(env, assignment.substr(0, equals).c_str(), assignment.substr(equals + 1).c_str(), TRUE);
  }
  GPid pid = 0;
  GError* error = nullptr;
  const bool started = g_spawn_async(cwd ? cwd->c_str() : nullptr, args.data(), env,
                                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                     nullptr, &pid, &error);
  g_strfreev(env);
  if (!started) {
    check(false, std::string("cannot start ") + argv[0] + ": " + (error ? error->message : "?"));
    if (error) g_error_free(error);
    done(-1);
    return;
  }
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        std::unique_ptr<std::function<void(int)>> callback(static_cast<std::function<void(int)>*>(data));
        g_spawn_close_pid(child);
        (*callback)(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      },
      new std::function<void(int)>(std::move(done)));
}

class Desktop : public child::ChildAppTest {
 protected:
  Desktop() : ChildAppTest(kRootVariable) {}
};

// ---- global shortcut ----

Shortcut shortcut_of(const char* text) {
  auto parsed = parse_shortcut(text);
  return parsed ? *parsed : Shortcut{};
}

TEST(DesktopKeys, ShortcutKeyNamesMapToKeysyms) {
  struct Case {
    const char* text;
    unsigned long keysym;
  };
  for (const auto& c : std::vector<Case>{{"Ctrl+K", XK_k},
                                         {"Alt+7", XK_7},
                                         {"F1", XK_F1},
                                         {"F24", XK_F24},
                                         {"Space", XK_space},
                                         {"Return", XK_Return},
                                         {"Esc", XK_Escape},
                                         {"Backspace", XK_BackSpace},
                                         {"PageUp", XK_Page_Up},
                                         {"PageDown", XK_Page_Down},
                                         {"ArrowLeft", XK_Left},
                                         {"Ctrl+Plus", XK_equal},
                                         {"Ctrl+`", XK_grave},
                                         {"Ctrl+\\", XK_backslash},
                                         {"Ctrl+'", XK_apostrophe},
                                         {"PrintScreen", XK_Print}}) {
    auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(keysym_for_key(parsed->key), c.keysym) << c.text;
  }
  // Every key the parser accepts can be grabbed.
  for (const char* text : {"A",  "Z",    "0",     "9", "F12", "Tab", "Enter", "Delete", "Insert", "Home", "End",
                           "Up", "Down", "Right", "-", "=",   "[",   "]",     ";",      ",",      ".",    "/"}) {
    auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_NE(keysym_for_key(parsed->key), 0u) << text;
  }
  for (const char* name : {"", "F0", "F25", "F1x", "Foo", "!", "k"}) {
    EXPECT_EQ(keysym_for_key(name), name == std::string("k") ? XK_k : 0ul) << name;
  }
}

// Press and release reach the handler on the main thread, once each: an
// unbound combination does not, holding the key gives one press, letting go
// of the modifiers first still ends with the release, and Num Lock changes
// nothing.
[[noreturn]] void ScenarioShortcutPressAndRelease() {
  isolate("shortcut");
  use_own_display();
  static std::thread::id main_thread;
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    main_thread = std::this_thread::get_id();
    auto early = app.register_shortcut(shortcut_of("Ctrl+Shift+K"));
    check(!early && early.error().kind == ErrorKind::NotFound, "a shortcut bound before the facility");
    auto registered = app.register_shortcut_facility([](App&, const Shortcut& fired, const ShortcutEvent& event) {
      check(std::this_thread::get_id() == main_thread, "the handler ran off the main thread");
      g_events.push_back(std::string(event.state == ShortcutEvent::State::Pressed ? "pressed:" : "released:") +
                         (fired.ctrl ? "ctrl+" : "") + (fired.shift ? "shift+" : "") + fired.key);
    });
    check(registered.ok(), "register_shortcut_facility: " + (registered ? "" : registered.error().message));
    auto bound = app.register_shortcut(shortcut_of("Ctrl+Shift+K"));
    check(bound.ok(), "register_shortcut: " + (bound ? "" : bound.error().message));
    auto twice = app.register_shortcut(shortcut_of("CmdOrCtrl+Shift+k"));
    check(!twice && twice.error().kind == ErrorKind::AlreadyExists, "the same shortcut bound twice");

    const std::string script =
        "xdotool key --delay 0 ctrl+k && "
        "xdotool key --delay 0 ctrl+shift+k && sleep 0.3 && "
        "xdotool keydown --delay 0 ctrl+shift+k && sleep 0.8 && "
        "xdotool keyup --delay 0 ctrl+shift && sleep 0.2 && xdotool keyup --delay 0 k && sleep 0.3 && "
        "xdotool key Num_Lock && xdotool key --delay 0 ctrl+shift+k && xdotool key Num_Lock";
    static bool script_done = false;
    spawn({"sh", "-c", script}, [](int status) {
      check(status == 0, "xdotool failed with status " + std::to_string(status));
      script_done = true;
    });
    // Events still on their way, and any stray ones, arrive meanwhile.
    when([] { return script_done; },
         [&app] {
           after(300, [&app] {
             const std::vector<std::string> expected{"pressed:ctrl+shift+K", "released:ctrl+shift+K",
                                                     "pressed:ctrl+shift+K", "released:ctrl+shift+K",
                                                     "pressed:ctrl+shift+K", "released:ctrl+shift+K"};
             check(g_events == expected, "unexpected shortcut events");
             app.exit(0);
           });
         });
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, ShortcutPressAndReleaseReachTheHandler) {
  EXPECT_EXIT(ScenarioShortcutPressAndRelease(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

int g_x_error = 0;

// Another X client holds Ctrl+Alt+J: binding it fails with the message the
// application reports, none of its lock variants stays grabbed, and the
// facility goes on binding other shortcuts.
[[noreturn]] void ScenarioShortcutTakenByAnotherClient() {
  isolate("taken");
  use_own_display();
  AppBuilder builder;
  builder.setup = [](App& app) -> Result<void> {
    Display* other = XOpenDisplay(nullptr);
    check(other != nullptr, "a second X connection");
    if (!other) return fail("no second X connection");
    XSetErrorHandler([](Display*, XErrorEvent* error) -> int {
      g_x_error = error->error_code;
      return 0;
    });
    const Window root = DefaultRootWindow(other);
    const int keycode = XKeysymToKeycode(other, XK_j);
    XGrabKey(other, keycode, ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    check(g_x_error == 0, "the other client's grab failed: " + std::to_string(g_x_error));

    check(app.register_shortcut_facility([](App&, const Shortcut&, const ShortcutEvent&) {}).ok(), "facility");
    auto taken = app.register_shortcut(shortcut_of("Ctrl+Alt+J"));
    check(!taken && taken.error().message == "the shortcut is already taken by another program",
          "taken: " + (taken ? std::string("bound") : taken.error().message));

    // With Caps Lock the combination was free; the refused binding let go of it.
    XGrabKey(other, keycode, ControlMask | Mod1Mask | LockMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    check(g_x_error == 0, "a lock variant of the refused shortcut stayed grabbed: " + std::to_string(g_x_error));

    auto free_one = app.register_shortcut(shortcut_of("Ctrl+Alt+L"));
    check(free_one.ok(), "a free shortcut after a refused one: " + (free_one ? "" : free_one.error().message));
    XCloseDisplay(other);
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, ShortcutTakenByAnotherClient) {
  EXPECT_EXIT(ScenarioShortcutTakenByAnotherClient(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// ---- single instance ----

Facility single_instance_facility(std::function<void(App&, std::vector<std::string>, std::string)> callback = {}) {
  Facility facility;
  facility.name = std::string(facilities::kSingleInstance);
  facility.on_second_instance = std::move(callback);
  return facility;
}

fs::path runtime_file(const fs::path& root, const std::string& suffix) {
  return root / "runtime" / (identifier() + suffix);
}

// A socket file nobody listens on, as a first instance that crashed leaves it.
void leave_socket(const fs::path& path, mode_t mode) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(92);
  chmod(path.c_str(), mode);
  close(fd);
}

// Run by the first instance as its second launch: the build hands the launch
// over and ends the process with status 0; coming back from it is a failure.
TEST(DesktopHelper, SecondLaunch) {
  if (!std::getenv(kSecondLaunchVariable)) GTEST_SKIP() << "started by the single-instance scenarios";
  AppBuilder builder;
  builder.plugin(single_instance_facility());
  auto app = build_app(std::move(builder), build_context());
  std::fprintf(stderr, "the second launch was not handed over: %s\n", app ? "built" : app.error().message.c_str());
  _exit(3);
}

// A crashed first instance left its lock file and socket; the new first
// instance is not blocked by them, and a second launch hands its command line
// and working folder to it, on the main thread, and ends with status 0.
[[noreturn]] void ScenarioSecondLaunchHandsOver() {
  static fs::path root;
  root = isolate("single");
  write_text(runtime_file(root, ".lock"), "");
  leave_socket(runtime_file(root, ".sock"), 0600);
  fs::create_directories(root / "elsewhere");
  static std::thread::id main_thread;
  static std::optional<std::pair<std::vector<std::string>, std::string>> received;
  static std::optional<int> status;

  AppBuilder builder;
  builder.plugin(single_instance_facility([](App&, std::vector<std::string> args, std::string cwd) {
    check(std::this_thread::get_id() == main_thread, "on_second_instance ran off the main thread");
    check(!received, "a second launch delivered twice");
    received.emplace(std::move(args), std::move(cwd));
  }));
  builder.setup = [](App& app) -> Result<void> {
    main_thread = std::this_thread::get_id();
    struct stat info {};
    check(lstat(runtime_file(root, ".sock").c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
              (info.st_mode & 0777) == 0600,
          "the socket is not a private one");
    spawn({"/proc/self/exe", "--gtest_filter=DesktopHelper.SecondLaunch", "first arg", "--flag=2"},
          [](int code) { status = code; }, root / "elsewhere", {std::string(kSecondLaunchVariable) + "=1"});
    when([] { return status && (received || *status != 0); },
         [&app] {
           check(*status == 0 && received, "the second launch exited with " + std::to_string(*status));
           if (!received) return app.exit(0);
           const auto& [args, cwd] = *received;
           check(args.size() == 4 && args[0] == "/proc/self/exe" && args[2] == "first arg" && args[3] == "--flag=2",
                 "arguments: " + json(args).dump());
           check(cwd == fs::canonical(root / "elsewhere").string(), "working folder: " + cwd);
           app.exit(0);
         });
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, SecondLaunchHandsOverAndExits) {
  EXPECT_EXIT(ScenarioSecondLaunchHandsOver(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// Where the socket could be someone else's, the launch does not talk to it:
// it says so and runs on its own.
[[noreturn]] void ScenarioUnsafeSocketIsNotUsed(int which) {
  const fs::path root = isolate("unsafe-" + std::to_string(which));
  static int listener = -1;
  if (which == 0) {
    fs::permissions(root / "runtime", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  } else {
    // Another copy holds the lock, and a socket open to everyone is there.
    const int lock = open(runtime_file(root, ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) _exit(93);
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    runtime_file(root, ".sock").native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 4) != 0) {
      _exit(94);
    }
    chmod(runtime_file(root, ".sock").c_str(), 0666);
  }
  static fs::path socket_path;
  socket_path = runtime_file(root, ".sock");
  AppBuilder builder;
  builder.plugin(single_instance_facility());
  builder.setup = [](App& app) -> Result<void> {
    if (listener >= 0) {
      check(accept(listener, nullptr, nullptr) < 0 && errno == EAGAIN, "the launch talked to the open socket");
    } else {
      check(!fs::exists(fs::symlink_status(socket_path)), "a socket in a folder open to others");
    }
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, UnsafeSocketIsNotUsed) {
  EXPECT_EXIT(ScenarioUnsafeSocketIsNotUsed(0), ::testing::ExitedWithCode(0),
              "\\[Dorv\\] Cannot make sure that only one copy runs \\(the runtime folder .* is open to other "
              "users\\); this copy runs on its own\n(.|\n)*SCENARIO OK");
  EXPECT_EXIT(ScenarioUnsafeSocketIsNotUsed(1), ::testing::ExitedWithCode(0),
              "\\[Dorv\\] Cannot make sure that only one copy runs \\(.*\\.sock is not this user's private "
              "socket\\); this copy runs on its own\n(.|\n)*SCENARIO OK");
}

// ---- window-state file ----

bool mapped(const WindowHandle& window) {
  GtkWindow* native = t::native_window(*window);
  return native && gtk_widget_get_mapped(GTK_WIDGET(native));
}

std::string geometry(const WindowHandle& window) {
  GtkWindow* native = t::native_window(*window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(native, &x, &y);
  gtk_window_get_size(native, &width, &height);
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

bool only_the_state_file(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".window-state.json") return false;
  }
  return true;
}

// Saved size, position and decorations come back (the facility's aspects
// 23); visibility and fullscreen are not among them and are left alone; an
// entry with values of the wrong kind is ignored. A closing window saves its
// state, the others' entries stay, App::save_window_state writes the aspects
// it is given, and the end of the loop saves the windows still open.
[[noreturn]] void ScenarioWindowStateRoundTrip() {
  static fs::path root;
  root = isolate("state");
  write_text(state_file(root), json{{"main",
                                     {{"width", 520},
                                      {"height", 410},
                                      {"x", 130},
                                      {"y", 90},
                                      {"maximized", false},
                                      {"decorations", false},
                                      {"visible", false},
                                      {"fullscreen", true}}},
                                    {"odd", {{"width", "wide"}, {"height", -3}, {"x", 1e99}, {"decorations", "no"}}},
                                    {"elsewhere", {{"width", 300}, {"height", 200}}}}
                                   .dump());
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position | Maximized | Decorations, {}});
  builder.setup = [](App& app) -> Result<void> {
    auto main = app.build_webview_window(window_at("main", {900, 600}));
    auto odd = app.build_webview_window(window_at("odd", {640, 480}));
    if (!main || !odd) return fail("cannot build the windows");
    static WindowHandle main_window, odd_window;
    main_window = *main;
    odd_window = *odd;
    when(
        [] { return mapped(main_window) && mapped(odd_window); },
        [&app] {
          check(geometry(main_window) == "520x410+130+90", "restored main: " + geometry(main_window));
          check(!gtk_window_get_decorated(t::native_window(*main_window)), "restored decorations");
          check(*main_window->is_visible() && !*main_window->is_fullscreen(), "aspects outside the flags applied");
          int width = 0, height = 0;
          gtk_window_get_size(t::native_window(*odd_window), &width, &height);
          check(width == 640 && height == 480, "an odd entry changed the size");
          check(gtk_window_get_decorated(t::native_window(*odd_window)), "an odd entry changed the decorations");

          gtk_window_resize(t::native_window(*main_window), 700, 500);
          gtk_window_move(t::native_window(*main_window), 200, 150);
          when(
              [] { return geometry(main_window) == "700x500+200+150"; },
              [&app] {
                check(main_window->close().ok(), "close");
                when(
                    [] { return t::native_window(*main_window) == nullptr; },
                    [&app] {
                      json state = read_json(state_file(root));
                      check(state["main"] == json{{"width", 700},
                                                  {"height", 500},
                                                  {"x", 200},
                                                  {"y", 150},
                                                  {"maximized", false},
                                                  {"decorations", false},
                                                  {"visible", false},
                                                  {"fullscreen", true}},
                            "saved at close: " + state.dump());
                      check(state["elsewhere"] == json{{"width", 300}, {"height", 200}}, "another window's entry lost");
                      check(state["odd"]["width"] == "wide", "a window still open was saved at another's close");

                      check(app.save_window_state(Visible | Fullscreen).ok(), "save_window_state");
                      state = read_json(state_file(root));
                      check(state["odd"]["visible"] == true && state["odd"]["fullscreen"] == false &&
                                state["odd"]["width"] == "wide",
                            "saved with 8|32: " + state["odd"].dump());
                      check(only_the_state_file(state_file(root).parent_path()), "a temporary file was left");
                      gtk_window_resize(t::native_window(*odd_window), 333, 222);
                      when(
                          [] {
                            int w = 0, h = 0;
                            gtk_window_get_size(t::native_window(*odd_window), &w, &h);
                            return w == 333 && h == 222;
                          },
                          [&app] {
                            // Hidden, it no longer shows its size; the end of the loop
                            // saves the one it had on screen.
                            check(odd_window->hide().ok(), "hide");
                            app.exit(0);
                          });
                    });
              });
        });
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, WindowStateRoundTrip) {
  EXPECT_EXIT(ScenarioWindowStateRoundTrip(), ::testing::ExitedWithCode(0), "SCENARIO OK");
  // The end of the loop saved the window still open, though hidden.
  const json state = read_json(state_file(root_ / "state"));
  EXPECT_EQ(state["odd"]["width"], 333) << state.dump();
  EXPECT_EQ(state["odd"]["height"], 222) << state.dump();
  EXPECT_EQ(state["odd"]["visible"], true) << state.dump();
}

// A window manager reports a maximise, and its end, as a new state and a
// new geometry, in an order of its own. Here the test is the manager (none
// runs on the child's display): it moves and resizes the window and sets its
// state property, in both orders. The normal size and place saved are those
// of the user's last move or resize before the maximise.
struct Manager {
  Display* x = nullptr;
  Window window = 0;
  bool state_first = true;

  void set_maximised(bool on) {
    const Atom property = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom values[] = {XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                           XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XChangeProperty(x, window, property, XInternAtom(x, "ATOM", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), on ? 2 : 0);
  }
  void place(int left, int top, int width, int height) {
    XMoveResizeWindow(x, window, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  void user_places(int left, int top, int width, int height) {
    place(left, top, width, height);
    XSync(x, False);
  }
  void maximise(bool on, int left, int top, int width, int height) {
    if (state_first) set_maximised(on);
    place(left, top, width, height);
    if (!state_first) set_maximised(on);
    XSync(x, False);
  }
};

bool maximised(const WindowHandle& window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(t::native_window(*window)));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED);
}

[[noreturn]] void ScenarioNormalBoundsInEitherOrder(bool state_first) {
  static fs::path root;
  root = isolate(state_first ? "order-state" : "order-geometry");
  use_own_display();
  static Manager manager;
  manager.state_first = state_first;
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position | Maximized, {}});
  builder.setup = [](App& app) -> Result<void> {
    auto built = app.build_webview_window(window_at("main", {640, 480}));
    if (!built) return fail(built.error());
    static WindowHandle main;
    main = *built;
    manager.x = XOpenDisplay(nullptr);
    if (!manager.x) return fail("no second X connection");
    // Maximised, saved, back to normal, then to each next step.
    struct Step {
      std::function<void()> act;
      std::function<bool()> done;
      std::string expect;  // what the file says after the step, if anything
    };
    static std::vector<Step> steps{
        {[] { manager.user_places(300, 200, 900, 600); }, [] { return geometry(main) == "900x600+300+200"; }, ""},
        {[] { manager.maximise(true, 0, 0, 1280, 800); },
         [] { return maximised(main) && geometry(main) == "1280x800+0+0"; }, "900x600+300+200 maximised"},
        {[] { manager.maximise(false, 300, 200, 900, 600); },
         [] { return !maximised(main) && geometry(main) == "900x600+300+200"; }, "900x600+300+200"},
        {[] { manager.user_places(300, 200, 850, 580); }, [] { return geometry(main) == "850x580+300+200"; }, ""},
        {[] { manager.maximise(true, 0, 0, 1280, 800); },
         [] { return maximised(main) && geometry(main) == "1280x800+0+0"; }, "850x580+300+200 maximised"},
    };
    static std::size_t next = 0;
    static std::function<void()> run_next;
    run_next = [&app] {
      if (next == steps.size()) return app.exit(0);
      const Step& step = steps[next++];
      step.act();
      when(step.done, [&app, &step] {
        if (!step.expect.empty()) {
          check(app.save_window_state(Size | Position | Maximized).ok(), "save_window_state");
          const json entry = read_json(state_file(root))["main"];
          const std::string saved =
              entry.value("width", 0) == 0
                  ? entry.dump()
                  : std::to_string(entry.value("width", 0)) + "x" + std::to_string(entry.value("height", 0)) + "+" +
                        std::to_string(entry.value("x", 0)) + "+" + std::to_string(entry.value("y", 0)) +
                        (entry.value("maximized", false) ? " maximised" : "");
          check(saved == step.expect, "after step " + std::to_string(next) + ": saved " + saved);
        }
        run_next();
      });
    };
    when([] { return mapped(main); },
         [] {
           manager.window = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(t::native_window(*main))));
           run_next();
         });
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, NormalBoundsSurviveAMaximiseInEitherOrder) {
  EXPECT_EXIT(ScenarioNormalBoundsInEitherOrder(true), ::testing::ExitedWithCode(0), "SCENARIO OK");
  EXPECT_EXIT(ScenarioNormalBoundsInEitherOrder(false), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// A saved place that shows too little of the window's top edge, where the
// title bar is, to grab it is not used; one that shows enough is, even
// partly off the screen (1280x800 here).
[[noreturn]] void ScenarioUnreachablePlacesAreNotRestored() {
  const fs::path root = isolate("unreachable");
  use_own_display();
  static const std::map<std::string, std::pair<int, int>> places{
      {"below", {300, 1600}}, {"above", {300, -400}}, {"left", {-880, 100}}, {"edge", {-850, 10}}};
  json state = json::object();
  for (const auto& [label, place] : places) {
    state[label] = {{"x", place.first}, {"y", place.second}, {"width", 900}, {"height", 600}};
  }
  write_text(state_file(root), state.dump());
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position, {}});
  builder.setup = [](App& app) -> Result<void> {
    static std::vector<WindowHandle> windows;
    for (const char* label : {"below", "above", "left", "edge"}) {
      auto built = app.build_webview_window(window_at(label, {640, 480}));
      if (!built) return fail(built.error());
      windows.push_back(*built);
    }
    when([] { return std::all_of(windows.begin(), windows.end(), mapped); },
         [&app] {
           for (const auto& window : windows) {
             const std::string place = geometry(window);
             const auto& [x, y] = places.at(window->label());
             const bool restored = place.ends_with("+" + std::to_string(x) + "+" + std::to_string(y));
             check(place.starts_with("900x600+"), window->label() + " lost its size: " + place);
             check(restored == (window->label() == "edge"), window->label() + " is at " + place);
           }
           app.exit(0);
         });
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, UnreachablePlacesAreNotRestored) {
  EXPECT_EXIT(ScenarioUnreachablePlacesAreNotRestored(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// With the aspects 8 and 32, a window built visible comes back hidden and
// fullscreen as saved.
[[noreturn]] void ScenarioVisibilityAndFullscreenFollowTheFlags() {
  const fs::path root = isolate("flags");
  write_text(state_file(root), json{{"main", {{"visible", false}, {"fullscreen", true}, {"width", 400}}}}.dump());
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Visible | Fullscreen, {}});
  builder.setup = [](App& app) -> Result<void> {
    auto main = app.build_webview_window(window_at("main", {900, 600}));
    if (!main) return fail(main.error());
    check(!*(*main)->is_visible(), "a window saved hidden was shown");
    check(*(*main)->is_fullscreen(), "a window saved fullscreen is not");
    int width = 0, height = 0;
    gtk_window_get_size(t::native_window(**main), &width, &height);
    check(width == 900, "the size was restored without its aspect");
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, VisibilityAndFullscreenFollowTheFlags) {
  EXPECT_EXIT(ScenarioVisibilityAndFullscreenFollowTheFlags(), ::testing::ExitedWithCode(0), "SCENARIO OK");
}

// A state file that does not read, or is not an object of objects, is
// ignored: windows keep their built settings, and the next save replaces it.
[[noreturn]] void ScenarioCorruptStateFileIsIgnored() {
  static fs::path root;
  root = isolate("corrupt");
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position | Maximized | Decorations, {}});
  builder.setup = [](App& app) -> Result<void> {
    // Nested past the limit, as deep as the stack would not have held, and
    // larger than any state file of ours.
    const std::string deep = "{\"w3\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string large = "{\"w4\": {\"pad\": \"" + std::string(std::size_t{1} << 20, 'x') + "\"}}";
    const std::vector<std::string> contents{
        "{\"w0\": {\"width\": 10", "[{\"w1\": {}}]", "{\"w2\": 7}", deep, large, ""};
    for (std::size_t i = 0; i < contents.size(); ++i) {
      write_text(state_file(root), contents[i]);
      const std::string label = "w" + std::to_string(i);
      auto built = app.build_webview_window(window_at(label, {640, 480}));
      check(built.ok(), label + " did not build");
      if (!built) continue;
      int width = 0, height = 0;
      gtk_window_get_size(t::native_window(**built), &width, &height);
      check(width == 640 && height == 480 && gtk_window_get_decorated(t::native_window(**built)),
            label + " changed by " + contents[i]);
    }
    check(app.save_window_state(Size).ok(), "save over a corrupt file");
    const json state = read_json(state_file(root));
    check(state.is_object() && state.size() == contents.size() && state["w5"].contains("width"),
          "replaced: " + state.dump().substr(0, 200));
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, CorruptStateFileIsIgnored) {
  EXPECT_EXIT(ScenarioCorruptStateFileIsIgnored(), ::testing::ExitedWithCode(0),
              "\\[Dorv\\] Could not read the window state in [^\n]*/\\.window-state\\.json: not valid JSON\n"
              "(.|\n)*: not a JSON object\n(.|\n)*: nested deeper than 64 levels\n"
              "(.|\n)*: larger than 1048576 bytes\n(.|\n)*SCENARIO OK");
}

// Something other than a regular file in the state file's place (a folder,
// a FIFO, a device) is reported and ignored at once; leftovers of saves that
// a crash cut short are gone by the time the application is set up.
[[noreturn]] void ScenarioStateFileThatIsNoFileIsIgnored() {
  static fs::path root;
  root = isolate("no-file");
  const fs::path folder = state_file(root).parent_path();
  write_text(folder / ".window-state.json.tmp-7711-0", "{\"main\": {\"wid");
  write_text(folder / ".window-state.json.Ab12Cd", "{\"main\"");
  fs::last_write_time(folder / ".window-state.json.Ab12Cd", fs::file_time_type::clock::now() - std::chrono::hours(1));
  AppBuilder builder;
  builder.plugin(Facility{std::string(facilities::kWindowState), Size | Position | Maximized | Decorations, {}});
  builder.setup = [](App& app) -> Result<void> {
    const fs::path config = state_file(root).parent_path();
    check(!fs::exists(config / ".window-state.json.tmp-7711-0") && !fs::exists(config / ".window-state.json.Ab12Cd"),
          "leftovers of interrupted saves were not removed");
    const std::vector<std::function<void()>> makers{
        [] { fs::create_directories(state_file(root) / "inside"); },
        [] { check(mkfifo(state_file(root).c_str(), 0600) == 0, "mkfifo"); },
        [] { fs::create_symlink("/dev/zero", state_file(root)); },
    };
    for (std::size_t i = 0; i < makers.size(); ++i) {
      fs::remove_all(state_file(root));
      makers[i]();
      const std::string label = "n" + std::to_string(i);
      auto built = app.build_webview_window(window_at(label, {640, 480}));
      check(built.ok(), label + " did not build");
      if (!built) continue;
      int width = 0, height = 0;
      gtk_window_get_size(t::native_window(**built), &width, &height);
      check(width == 640 && height == 480, label + " changed");
    }
    fs::remove_all(state_file(root));
    app.exit(0);
    return {};
  };
  run_scenario(std::move(builder));
}

TEST_F(Desktop, StateFileThatIsNoFileIsIgnored) {
  EXPECT_EXIT(ScenarioStateFileThatIsNoFileIsIgnored(), ::testing::ExitedWithCode(0),
              "\\.window-state\\.json: Is a directory\n(.|\n)*\\.window-state\\.json: not a regular file\n"
              "(.|\n)*\\.window-state\\.json: not a regular file\n(.|\n)*SCENARIO OK");
}

}  // namespace
}  // namespace dorv::shell::gtk
