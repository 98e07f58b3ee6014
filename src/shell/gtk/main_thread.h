// The backend's main thread, where GTK and WebKit live: calls from other
// threads are handed over to its loop, with or without waiting for them.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "base/result.h"
#include "shell/gtk/gobject_ref.h"

namespace dorv::shell::gtk {

// The error of a call that the main loop dropped unrun, having ended.
inline Unexpected<Error> main_loop_gone() { return fail(Error("the main loop is gone")); }

// The thread that initialised GTK and runs its loop.
bool on_main_thread();
void set_main_thread();

// Queues `work` on the main loop and returns at once, also on the main
// thread (it then runs outside the current event's processing). Work the
// loop drops unrun is destroyed with it.
inline void post_to_main(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the main thread without waiting: at once there, else posted.
inline void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
  } else {
    post_to_main(std::move(work));
  }
}

// Runs `work` on the main thread and gives its result: at once on the main
// thread, otherwise posted to the main loop while the caller waits. `gone` is
// the answer when the loop drops the call without running it.
template <class R>
R call_on_main(std::function<R()> work, R gone) {
  if (on_main_thread()) return work();
  struct Call {
    std::function<R()> work;
    std::promise<R> promise;
  };
  auto* call = new Call{std::move(work), {}};
  auto future = call->promise.get_future();
  // An idle source always posts, also while no loop runs yet; a call from a
  // worker never runs GTK code on the worker itself.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->promise.set_value(c->work());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return gone;
  }
}

// A reference shared by its holders, any of which may go on any thread; the
// last one drops it on the main thread, where GTK and WebKit objects live.
template <class T>
std::shared_ptr<T> share_on_main(GObjectRef<T> ref) {
  return std::shared_ptr<T>(ref.release(), [](T* object) {
    if (!object) return;
    if (on_main_thread()) {
      g_object_unref(object);
      return;
    }
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        object);
  });
}

}  // namespace dorv::shell::gtk
