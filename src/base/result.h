// Result values: an operation gives either its value or an error, never throws
// across a layer boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace dorv {

// What kind of failure an error reports, where callers tell them apart.
enum class ErrorKind { Other, NotFound, InvalidData, InvalidInput, PermissionDenied, AlreadyExists };

// The error of an operation: a text meant for a diagnostic line or a page.
struct Error {
  Error() = default;
  Error(std::string text, ErrorKind error_kind = ErrorKind::Other) : message(std::move(text)), kind(error_kind) {}
  Error(const char* text) : message(text) {}

  std::string message;
  ErrorKind kind = ErrorKind::Other;
};

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<E> fail(E error) {
  return Unexpected<E>{std::move(error)};
}
inline Unexpected<Error> fail(std::string message) { return Unexpected<Error>{Error{std::move(message)}}; }
inline Unexpected<Error> fail(const char* message) { return Unexpected<Error>{Error{message}}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Unexpected<E> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(state_); }
  E& error() { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unexpected<E> error) : error_(std::move(error.error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool ok_ = true;
};

}  // namespace dorv
