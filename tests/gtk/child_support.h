// What the backend tests' child processes share: each runs one application
// and collects its failed checks for the parent to report.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

namespace dorv::shell::gtk::child {

inline std::vector<std::string> g_failures;

inline void check(bool ok, const std::string& what) {
  if (!ok) g_failures.push_back(what);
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

}  // namespace dorv::shell::gtk::child
