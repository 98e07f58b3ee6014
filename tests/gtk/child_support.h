// What the backend tests' child processes share: each runs one application
// and collects its failed checks for the parent to report.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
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

// Points HOME and the XDG folders at fresh folders under `root` (created),
// so that a child's application finds nothing of the user's.
inline void use_folders_under(const std::filesystem::path& root) {
  for (const char* dir : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(root / dir);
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

// Builds the application and runs its loop (a build that fails ends the
// process with status 91). `on_run` sees every run event first; at the exit
// event the failed checks, the `events` (when given) and the verdict the
// parent looks for are written to standard error.
[[noreturn]] inline void run_child_app(AppBuilder builder, AppContext context, RunEventHandler on_run = {},
                                       const std::vector<std::string>* events = nullptr) {
  auto app = build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "build_app: %s\n", app.error().message.c_str());
    _exit(91);
  }
  run_app(*app, [on_run = std::move(on_run), events](App& a, RunEvent event) {
    if (on_run) on_run(a, event);
    if (event != RunEvent::Exit) return;
    for (const auto& failure : g_failures) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
    if (events) {
      std::fprintf(stderr, "events:");
      for (const auto& e : *events) std::fprintf(stderr, " %s", e.c_str());
      std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "%s\n", g_failures.empty() ? "SCENARIO OK" : "SCENARIO FAILED");
  });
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
