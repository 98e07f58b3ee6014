#include "app/invoke/dispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/config/json_reader.h"
#include "app/config/json_writer.h"
#include "base/json_text.h"

namespace dorv {

namespace {

using Json = nlohmann::json;

// A JSON value as the argument errors describe it.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      const double f = value.get<double>();
      return "floating point `" + (std::isfinite(f) ? json::format_float(f) : std::string(f < 0 ? "-inf" : "inf")) + "`";
    }
    case Json::value_t::string: return "string " + json::compact_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Reads the arguments of one call, each when the command asks for it. The
// arguments text is parsed at the first keyed argument, so that commands
// without keyed arguments never look at it.
class Arguments {
 public:
  explicit Arguments(const shell::InvokeRequest& request) : request_(request) {}

  Result<shell::WindowHandle> window() {
    if (!request_.webview) return fail(error("window", "the call does not come from a web-view window"));
    return request_.webview;
  }

  Result<shell::AppHandle> app() {
    auto app = request_.webview ? request_.webview->app() : nullptr;
    if (!app) return fail(error("app", "the call does not come from a window of this application"));
    return app;
  }

  template <class Params>
  Result<Params> params() {
    auto value = required("params");
    if (!value) return fail(value.error());
    // The strict reader reads the record from the value's text.
    auto read = read_params<Params>(json::compact_text(**value));
    if (!read) return fail(error("params", read.error().message));
    return std::move(read.value());
  }

  // A JSON integer within the signed 64-bit range; missing or null: none.
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) {
    auto value = lookup(key);
    if (!value) return fail(value.error());
    const Json* v = *value;
    if (!v || v->is_null()) return std::optional<std::int64_t>();
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail(error(key, "invalid value: integer `" + std::to_string(u) + "`, expected i64"));
      }
      return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
    }
    if (v->is_number_integer()) return std::optional<std::int64_t>(v->get<std::int64_t>());
    return fail(error(key, invalid_type(*v, "i64")));
  }

  // A JSON string; missing or null: none.
  Result<std::optional<std::string>> optional_text(std::string_view key) {
    auto value = lookup(key);
    if (!value) return fail(value.error());
    const Json* v = *value;
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return fail(error(key, invalid_type(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
  }

  Result<std::string> text(std::string_view key) {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(error(key, invalid_type(**value, "a string")));
    return (*value)->get<std::string>();
  }

  // Any JSON number, integer or fraction.
  Result<double> f64(std::string_view key) {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_number()) return fail(error(key, invalid_type(**value, "f64")));
    return (*value)->get<double>();
  }

 private:
  Error error(std::string_view key, std::string_view detail) const {
    return argument_error(request_.command, key, detail);
  }

  // The value under `key`; null when the key is missing or the arguments
  // are not an object.
  Result<const Json*> lookup(std::string_view key) {
    if (!parsed_) {
      parsed_ = true;
      const std::string_view text = request_.args_json.empty() ? std::string_view("{}") : request_.args_json;
      // Parsing keeps its own stack, but writing a value back out recurses:
      // refuse the nesting that the strict reader would refuse anyway.
      int deepest = 0;
      Json::parser_callback_t measure = [&deepest](int depth, Json::parse_event_t, Json&) {
        deepest = std::max(deepest, depth);
        return true;
      };
      args_ = Json::parse(text, measure, false);
      if (args_.is_discarded()) {
        parse_error_ = "the arguments are not valid JSON";
      } else if (deepest > json::Reader::kMaxDepth) {
        parse_error_ = "recursion limit exceeded";
      }
    }
    if (!parse_error_.empty()) return fail(error(key, parse_error_));
    if (!args_.is_object()) return static_cast<const Json*>(nullptr);
    const auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
  }

  Result<const Json*> required(std::string_view key) {
    auto value = lookup(key);
    if (value && !*value) return fail(error(key, "missing required key `" + std::string(key) + "`"));
    return value;
  }

  const shell::InvokeRequest& request_;
  bool parsed_ = false;
  Json args_;
  std::string parse_error_;
};

void answer(const shell::InvokeResponder& respond, const Result<void>& result) {
  if (result) {
    respond(std::string("null"));
  } else {
    respond(fail(result.error()));
  }
}

// Answers the call with an argument's error.
template <class T>
bool reject(const Invoke& invoke, const Result<T>& argument) {
  invoke.respond(fail(argument.error()));
  return true;
}

// The task commands: their arguments are read on the runtime, in the task.
void run_download_file(const Invoke& invoke, const decltype(CommandBodies::download_file)& body) {
  Arguments args(invoke.request);
  auto window = args.window();
  if (!window) {
    reject(invoke, window);
    return;
  }
  auto app = args.app();
  if (!app) {
    reject(invoke, app);
    return;
  }
  auto params = args.params<DownloadFileParams>();
  if (!params) {
    reject(invoke, params);
    return;
  }
  body(std::move(*window), std::move(*app), std::move(*params), invoke.request.frame_origin,
       [respond = invoke.respond](Result<void> result) { answer(respond, result); });
}

void run_update_theme_mode(const Invoke& invoke, const decltype(CommandBodies::update_theme_mode)& body) {
  Arguments args(invoke.request);
  auto app = args.app();
  if (!app) {
    reject(invoke, app);
    return;
  }
  auto mode = args.text("mode");
  if (!mode) {
    reject(invoke, mode);
    return;
  }
  body(**app, *mode);
  answer(invoke.respond, {});
}

// Hands the whole invoke to a task on the application's runtime. Without a
// window there is no application, hence no runtime: the call is answered at
// once with the error of the first injected argument.
template <class Body, class Run>
bool spawn_task(Invoke invoke, const Body& body, Run run, std::string_view first_argument) {
  auto app = invoke.request.webview ? invoke.request.webview->app() : nullptr;
  if (!app) {
    Arguments args(invoke.request);
    if (first_argument == "window") return reject(invoke, args.window());
    return reject(invoke, args.app());
  }
  app->runtime().spawn([invoke = std::move(invoke), body, run] { run(invoke, body); });
  return true;
}

}  // namespace

Error argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return Error(std::move(message), ErrorKind::InvalidInput);
}

bool invoke_handler(Invoke invoke, const CommandBodies& bodies) {
  const std::string& name = invoke.request.command;
  if (name == "download_file") return spawn_task(std::move(invoke), bodies.download_file, run_download_file, "window");
  if (name == "send_notification") {
    Arguments args(invoke.request);
    auto app = args.app();
    if (!app) return reject(invoke, app);
    auto params = args.params<NotificationParams>();
    if (!params) return reject(invoke, params);
    answer(invoke.respond, bodies.send_notification(**app, *params));
    return true;
  }
  if (name == "increment_dock_badge") {
    Arguments args(invoke.request);
    auto app = args.app();
    if (!app) return reject(invoke, app);
    answer(invoke.respond, bodies.increment_dock_badge(**app));
    return true;
  }
  if (name == "set_dock_badge") {
    Arguments args(invoke.request);
    auto app = args.app();
    if (!app) return reject(invoke, app);
    auto count = args.optional_i64("count");
    if (!count) return reject(invoke, count);
    answer(invoke.respond, bodies.set_dock_badge(**app, *count));
    return true;
  }
  if (name == "set_dock_badge_label") {
    Arguments args(invoke.request);
    auto app = args.app();
    if (!app) return reject(invoke, app);
    auto label = args.optional_text("label");
    if (!label) return reject(invoke, label);
    answer(invoke.respond, bodies.set_dock_badge_label(**app, std::move(*label)));
    return true;
  }
  if (name == "clear_dock_badge") {
    Arguments args(invoke.request);
    auto app = args.app();
    if (!app) return reject(invoke, app);
    answer(invoke.respond, bodies.clear_dock_badge(**app));
    return true;
  }
  if (name == "update_theme_mode") {
    return spawn_task(std::move(invoke), bodies.update_theme_mode, run_update_theme_mode, "app");
  }
  if (name == "set_zoom") {
    Arguments args(invoke.request);
    auto window = args.window();
    if (!window) return reject(invoke, window);
    auto percent = args.f64("percent");
    if (!percent) return reject(invoke, percent);
    answer(invoke.respond, bodies.set_zoom(**window, *percent));
    return true;
  }
  if (name == "webview_navigate") {
    Arguments args(invoke.request);
    auto window = args.window();
    if (!window) return reject(invoke, window);
    auto action = args.text("action");
    if (!action) return reject(invoke, action);
    answer(invoke.respond, bodies.webview_navigate(**window, *action));
    return true;
  }
  return false;
}

bool invoke_handler(Invoke invoke) {
  static const CommandBodies kProduct;
  return invoke_handler(std::move(invoke), kProduct);
}

bool invoke_handler_entry(Invoke invoke) { return invoke_handler(std::move(invoke)); }

}  // namespace dorv
