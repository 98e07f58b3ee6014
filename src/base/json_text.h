// JSON text: string literals written by hand, and JSON values as compact
// text.
#pragma once

#include <string>
#include <string_view>

namespace dorv::json {

// Appends `value` as a JSON string literal: the quotation mark, the reverse
// solidus and control characters escaped, every other byte as it is.
void append_string_literal(std::string& out, std::string_view value);

// A JSON value of nlohmann/json (of any of its object types) as compact
// text: no white space, characters outside ASCII as they are, and bytes that
// are not UTF-8 as U+FFFD.
template <class Json>
std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace dorv::json
