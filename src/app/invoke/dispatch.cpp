#include "app/invoke/dispatch.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dorv {

namespace {

using json::Reader;

// The argument readers the table lists: each gives its value or its
// argument error.
namespace arg {

Result<shell::WindowHandle> window(const Arguments& args) { return args.window(); }
Result<shell::AppHandle> app(const Arguments& args) { return args.app(); }

template <class T>
auto key(std::string_view name, ValueReader<T> read) {
  return [name, read](const Arguments& args) { return args.required(name, read); };
}
template <class T>
auto optional_key(std::string_view name, ValueReader<T> read) {
  return [name, read](const Arguments& args) { return args.optional(name, read); };
}

// The kinds of the keyed values.
json::Status text(Reader& reader, std::string& out) { return reader.read_text(out); }
json::Status i64(Reader& reader, std::int64_t& out) { return reader.read_i64(out); }
json::Status f64(Reader& reader, double& out) { return reader.read_f64(out); }

}  // namespace arg

template <class ReadArgument>
using ValueOf = std::remove_cvref_t<decltype(*std::declval<ReadArgument>()(std::declval<const Arguments&>()))>;

// Reads the arguments with `read`, left to right, and runs `body` with their
// values. The first that fails answers the call with its error: the later
// ones are not read and the body does not run.
template <class Body, class... ReadArgument>
void read_then_run(const Invoke& call, const Body& body, const ReadArgument&... read) {
  const Arguments args(call.request);
  std::optional<Error> failed;
  auto read_one = [&](const auto& read_argument) {
    using Value = ValueOf<decltype(read_argument)>;
    if (failed) return std::optional<Value>();
    auto value = read_argument(args);
    if (!value) {
      failed = value.error();
      return std::optional<Value>();
    }
    return std::optional<Value>(std::move(*value));
  };
  // A braced list is evaluated in order.
  std::tuple<std::optional<ValueOf<ReadArgument>>...> values{read_one(read)...};
  if (failed) return call.respond(fail(std::move(*failed)));
  std::apply([&](auto&... value) { body(std::move(*value)...); }, values);
}

void answer(const shell::InvokeResponder& respond, const Result<void>& result) {
  if (result) {
    respond(std::string("null"));
  } else {
    respond(fail(result.error()));
  }
}

// The same, answering the call with what the body gives.
template <class Body, class... ReadArgument>
void answer_with(const Invoke& call, const Body& body, const ReadArgument&... read) {
  read_then_run(
      call, [&](auto&&... values) { answer(call.respond, body(std::move(values)...)); }, read...);
}

// ---- the commands ----

enum class Runs { Inline, Task };

struct Command {
  std::string_view name;
  Runs runs;
  // Reads the arguments and runs the body; the call is answered with the
  // body's result or the first argument's error.
  void (*run)(const Invoke& call, const CommandBodies& bodies);
};

// In the order in which the names are tested; each reads its arguments in
// the order listed.
constexpr Command kCommands[] = {
    {"download_file", Runs::Task,
     [](const Invoke& call, const CommandBodies& bodies) {
       read_then_run(
           call,
           [&](shell::WindowHandle window, shell::AppHandle app, DownloadFileParams params) {
             bodies.download_file(std::move(window), std::move(app), std::move(params), call.request.frame_origin,
                                  [respond = call.respond](Result<void> result) { answer(respond, result); });
           },
           arg::window, arg::app, arg::key("params", read_download_file_params));
     }},
    {"send_notification", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call,
           [&](shell::AppHandle app, NotificationParams params) { return bodies.send_notification(*app, params); },
           arg::app, arg::key("params", read_notification_params));
     }},
    {"increment_dock_badge", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call, [&](shell::AppHandle app) { return bodies.increment_dock_badge(*app); }, arg::app);
     }},
    {"set_dock_badge", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call,
           [&](shell::AppHandle app, std::optional<std::int64_t> count) { return bodies.set_dock_badge(*app, count); },
           arg::app, arg::optional_key("count", arg::i64));
     }},
    {"set_dock_badge_label", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call,
           [&](shell::AppHandle app, std::optional<std::string> label) {
             return bodies.set_dock_badge_label(*app, std::move(label));
           },
           arg::app, arg::optional_key("label", arg::text));
     }},
    {"clear_dock_badge", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call, [&](shell::AppHandle app) { return bodies.clear_dock_badge(*app); }, arg::app);
     }},
    {"update_theme_mode", Runs::Task,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call,
           [&](shell::AppHandle app, std::string mode) {
             bodies.update_theme_mode(*app, mode);
             return Result<void>();
           },
           arg::app, arg::key("mode", arg::text));
     }},
    {"set_zoom", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call, [&](shell::WindowHandle window, double percent) { return bodies.set_zoom(*window, percent); },
           arg::window, arg::key("percent", arg::f64));
     }},
    {"webview_navigate", Runs::Inline,
     [](const Invoke& call, const CommandBodies& bodies) {
       answer_with(
           call,
           [&](shell::WindowHandle window, std::string action) { return bodies.webview_navigate(*window, action); },
           arg::window, arg::key("action", arg::text));
     }},
};

}  // namespace

const CommandBodies& product_bodies() {
  static const CommandBodies kProduct;
  return kProduct;
}

bool invoke_handler(Invoke invoke, const CommandBodies& bodies) {
  const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const Command& c) { return c.name == invoke.request.command; });
  if (command == std::end(kCommands)) return false;
  // A task takes the whole invoke. Without an application there is no
  // runtime to run it on: its first, injected argument fails at once.
  auto owner = command->runs == Runs::Task && invoke.request.webview ? invoke.request.webview->app() : nullptr;
  if (owner) {
    owner->runtime().spawn([invoke = std::move(invoke), bodies, run = command->run] { run(invoke, bodies); });
  } else {
    command->run(invoke, bodies);
  }
  return true;
}

// invoke_handler is overloaded, so its bare name does not settle on one function. This name has a
// single signature and can be registered directly.
bool invoke_handler_entry(Invoke invoke) { return invoke_handler(std::move(invoke)); }

}  // namespace dorv
