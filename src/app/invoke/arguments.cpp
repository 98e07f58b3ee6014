#include "app/invoke/arguments.h"

#include <string>
#include <utility>
#include <vector>

namespace dorv {

Error argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string message = "invalid args `";
  message.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return Error(std::move(message), ErrorKind::InvalidInput);
}

Result<shell::WindowHandle> Arguments::window() const {
  if (!request_.webview) return fail(error("window", "the call does not come from a web-view window"));
  return request_.webview;
}

Result<shell::AppHandle> Arguments::app() const {
  auto app = request_.webview ? request_.webview->app() : nullptr;
  if (!app) return fail(error("app", "the call does not come from a window of this application"));
  return app;
}

Error Arguments::error(std::string_view key, std::string_view detail) const {
  return argument_error(request_.command, key, detail);
}

Result<bool> Arguments::read_key(std::string_view key, bool null_is_none,
                                 const std::function<json::Status(json::Reader&)>& read) const {
  struct Target {
    bool null_is_none;
    const std::function<json::Status(json::Reader&)>& read;
    bool null = false;
  } target{null_is_none, read};
  auto read_member = [](json::Reader& reader, void* data, std::size_t) -> json::Status {
    auto& t = *static_cast<Target*>(data);
    if (t.null_is_none) {
      auto null = reader.read_null();
      if (!null) return fail(null.error());
      t.null = *null;
      if (t.null) return {};
    }
    return t.read(reader);
  };

  json::Reader reader(request_.args_json.empty() ? std::string_view("{}") : request_.args_json);
  const std::string_view names[] = {key};
  std::vector<bool> seen(1, false);
  reader.skip_whitespace();
  // Arguments that are not an object hold no keys, but must still be JSON.
  json::Status read_all = reader.peek() == '{'
                              ? json::detail::read_object_members(reader, names, seen, &target, read_member)
                              : reader.skip_value();
  if (read_all) read_all = reader.expect_end();
  if (!read_all) {
    const auto& refused = read_all.error();
    return fail(error(key, refused.malformed ? "the arguments are not valid JSON" : refused.message));
  }
  return seen[0] && !target.null;
}

}  // namespace dorv
