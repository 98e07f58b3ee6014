// What the backend tests' child processes share: each runs one application
// and collects its failed checks for the parent to report.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace dorv::shell::gtk::child {

inline std::vector<std::string> g_failures;

inline void check(bool ok, const std::string& what) {
  if (!ok) g_failures.push_back(what);
}

// GLib warnings and criticals that this process's own code may cause end
// the process at once with status 95, after the message: such a message is
// a fault even where the behaviour seems right (an unref too many prints one
// before the page breaks). Installed once; any later call does nothing.
inline void fail_on_glib_warnings() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) -> GLogWriterOutput {
        const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
        if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
          std::fprintf(stderr, "FAILED: a GLib warning or critical from this process (status 95)\n");
          std::fflush(stderr);
          _exit(95);
        }
        return written;
      },
      nullptr, nullptr);
}

// Points HOME and the XDG folders at fresh folders under `root` (created),
// so that a child's application finds nothing of the user's.
inline void use_folders_under(const std::filesystem::path& root) {
  for (const char* dir : {"home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directories(root / dir);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
}

// A new folder "run-XXXXXX" under the folder the environment variable
// `root_variable` names, with use_folders_under applied to it.
inline std::filesystem::path isolate_under(const char* root_variable) {
  std::string pattern = std::string(std::getenv(root_variable)) + "/run-XXXXXX";
  std::filesystem::path root = mkdtemp(pattern.data());
  use_folders_under(root);
  return root;
}

// Runs `then` on the main loop once `ready` holds.
inline void when(std::function<bool()> ready, std::function<void()> then) {
  struct Wait {
    std::function<bool()> ready;
    std::function<void()> then;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (!wait->ready()) return G_SOURCE_CONTINUE;
        wait->then();
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(ready), std::move(then)}, [](gpointer data) { delete static_cast<Wait*>(data); });
}

// How a child's application run reports: `on_run` sees every run event
// first; `events` (when given) are written with the failed checks; past the
// time limit the child writes "TIMEOUT", calls `on_timeout` and ends with
// status 97.
struct ChildRun {
  RunEventHandler on_run;
  const std::vector<std::string>* events = nullptr;
  std::function<void()> on_timeout;
  unsigned time_limit_seconds = 40;
};

inline void write_report(const std::vector<std::string>* events) {
  for (const auto& failure : g_failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
  if (events) {
    std::fprintf(stderr, "events:");
    for (const auto& e : *events) std::fprintf(stderr, " %s", e.c_str());
    std::fprintf(stderr, "\n");
  }
}

// Builds the application and runs its loop, without compositing (a build
// that fails ends the process with status 91). At the exit event the report
// and the verdict the parent looks for are written to standard error.
[[noreturn]] inline void run_child_app(AppBuilder builder, AppContext context, ChildRun run = {}) {
  fail_on_glib_warnings();
  static ChildRun options;
  options = std::move(run);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  g_timeout_add_seconds(
      options.time_limit_seconds,
      [](gpointer) -> gboolean {
        std::fprintf(stderr, "TIMEOUT\n");
        write_report(options.events);
        if (options.on_timeout) options.on_timeout();
        _exit(97);
      },
      nullptr);
  auto app = build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "build_app: %s\n", app.error().message.c_str());
    _exit(91);
  }
  run_app(*app, [](App& a, RunEvent event) {
    if (options.on_run) options.on_run(a, event);
    if (event != RunEvent::Exit) return;
    write_report(options.events);
    std::fprintf(stderr, "%s\n", g_failures.empty() ? "SCENARIO OK" : "SCENARIO FAILED");
  });
}

// A loopback HTTP server: each request's path goes to `respond` (on a
// thread of the server's own, so that a connection that sends nothing never
// holds up the main loop), which gives the whole response (status line,
// headers, body); the connection closes after it.
inline std::uint16_t serve_on_loopback(std::function<std::string(const std::string& path)> respond) {
  static std::function<std::string(const std::string&)> responder;
  responder = std::move(respond);
  GSocketService* service = g_threaded_socket_service_new(-1);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                nullptr, &bound, nullptr);
  const auto port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect(
      service, "run",
      G_CALLBACK(+[](GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer) -> gboolean {
        char request[4096] = {};
        g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), request, sizeof request - 1, nullptr,
                            nullptr);
        const std::string line(request, std::strcspn(request, "\r\n"));
        const auto first = line.find(' ');
        const std::string path =
            first == std::string::npos ? "" : line.substr(first + 1, line.find(' ', first + 1) - first - 1);
        const std::string response = responder(path);
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), response.data(),
                                  response.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
      }),
      nullptr);
  g_socket_service_start(service);
  return port;
}

// A test whose cases run the application in a child process ("threadsafe"
// death tests) under a display, sharing one temporary folder named by the
// environment variable `root_variable`: the child runs SetUp again and finds
// the parent's folder there.
class ChildAppTest : public ::testing::Test {
 protected:
  explicit ChildAppTest(const char* root_variable) : root_variable_(root_variable) {}

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fail_on_glib_warnings();
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    if (!std::getenv(root_variable_)) {
      char pattern[] = "/tmp/dorv-gtk-test-XXXXXX";
      root_ = mkdtemp(pattern);
      setenv(root_variable_, root_.c_str(), 1);
    }
  }
  void TearDown() override {
    if (root_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(root_, error);
    unsetenv(root_variable_);
  }

  std::filesystem::path root_;

 private:
  const char* root_variable_;
};

}  // namespace dorv::shell::gtk::child
