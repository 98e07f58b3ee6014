// A compact JSON writer for the configuration records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorv::json {

// The shortest decimal text that reads back to the same finite double,
// always with a fraction or an exponent: 1200 -> "1200.0", 1e21 -> "1e21".
std::string format_float(double value);

// Builds one JSON object with no whitespace, members in the order written.
class ObjectWriter {
 public:
  ObjectWriter() : out_("{") {}

  void text(std::string_view key, std::string_view value);
  void flag(std::string_view key, bool value);
  void f64(std::string_view key, double value);  // non-finite values as null
  void u32(std::string_view key, std::uint32_t value);
  void optional_text(std::string_view key, const std::optional<std::string>& value);

  // False when a text was not valid UTF-8.
  bool ok() const { return ok_; }
  std::string finish() &&;

 private:
  void key(std::string_view key);
  void string(std::string_view value);

  std::string out_;
  bool first_ = true;
  bool ok_ = true;
};

}  // namespace dorv::json
