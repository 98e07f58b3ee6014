// One owner for one GObject reference. The holder moves and never copies, so
// a reference is dropped exactly once; where several parts of the program
// share an object, they share one holder (std::shared_ptr, see
// share_on_main in main_thread.h). Used by the backend and by the web process
// extension alike.
#pragma once

#include <glib-object.h>

#include <utility>

namespace dorv::shell::gtk {

template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;

  // Takes over a reference that the caller owns (a "transfer full" result).
  static GObjectRef adopt(T* object) { return GObjectRef(object); }
  // Takes a reference of its own.
  static GObjectRef retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectRef(object);
  }

  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Gives the reference up to the caller.
  [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }

 private:
  explicit GObjectRef(T* object) : object_(object) {}

  T* object_ = nullptr;
};

}  // namespace dorv::shell::gtk
