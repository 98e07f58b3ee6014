// The arguments of one page call as the commands read them: the calling
// window and its application, injected from the request, and keyed
// arguments from the call's arguments text, which the strict JSON reader
// reads in one pass.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/json_reader.h"
#include "base/result.h"
#include "shell/shell.h"

namespace dorv {

// The argument error of one argument: "invalid args `{key}` for command
// `{command}`: {detail}", of kind InvalidInput.
Error argument_error(std::string_view command, std::string_view key, std::string_view detail);

// How a keyed argument's value is read: with the reader at the value.
template <class T>
using ValueReader = json::Status (*)(json::Reader& reader, T& out);

class Arguments {
 public:
  explicit Arguments(const shell::InvokeRequest& request) : request_(request) {}

  // The calling web view's window; an error when the call has none.
  Result<shell::WindowHandle> window() const;
  // The application of the calling window.
  Result<shell::AppHandle> app() const;

  // The value under `key`: missing (or arguments that are not an object) is
  // an error.
  template <class T>
  Result<T> required(std::string_view key, ValueReader<T> read) const {
    T value{};
    auto found = read_key(key, false, [&](json::Reader& reader) { return read(reader, value); });
    if (!found) return fail(found.error());
    if (!*found) return fail(error(key, "missing required key `" + std::string(key) + "`"));
    return value;
  }

  // The value under `key`; missing or null gives none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, ValueReader<T> read) const {
    T value{};
    auto found = read_key(key, true, [&](json::Reader& reader) { return read(reader, value); });
    if (!found) return fail(found.error());
    if (!*found) return std::optional<T>();
    return std::optional<T>(std::move(value));
  }

 private:
  Error error(std::string_view key, std::string_view detail) const;

  // Reads the whole arguments text once: the value under `key` with `read`,
  // every other member checked and skipped. False when there is no value
  // under the key (with `null_is_none`, neither when it is null).
  Result<bool> read_key(std::string_view key, bool null_is_none,
                        const std::function<json::Status(json::Reader&)>& read) const;

  const shell::InvokeRequest& request_;
};

}  // namespace dorv
