#include "app/config/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/json_text.h"
#include "base/utf8.h"

namespace dorv::json {

std::string format_float(double value) {
  // Shortest round-trip digits in scientific form, e.g. "-1.2e+03".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // value = 0.d1d2...dn * 10^kk
  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;
  const int k = kk - n;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void ObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  string(name);
  out_ += ':';
}

void ObjectWriter::string(std::string_view value) {
  if (!utf8::is_valid(value)) ok_ = false;
  append_string_literal(out_, value);
}

void ObjectWriter::text(std::string_view name, std::string_view value) {
  key(name);
  string(value);
}

void ObjectWriter::flag(std::string_view name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
}

void ObjectWriter::f64(std::string_view name, double value) {
  key(name);
  out_ += std::isfinite(value) ? format_float(value) : "null";
}

void ObjectWriter::u32(std::string_view name, std::uint32_t value) {
  key(name);
  out_ += std::to_string(value);
}

void ObjectWriter::optional_text(std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    text(name, *value);
  } else {
    key(name);
    out_ += "null";
  }
}

std::string ObjectWriter::finish() && {
  out_ += '}';
  return std::move(out_);
}

}  // namespace dorv::json
