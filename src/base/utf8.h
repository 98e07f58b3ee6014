// UTF-8 helpers shared by the readers, the writers and the label rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorv::utf8 {

// Length of the well-formed UTF-8 sequence at the start of `text` (1 to 4),
// or 0 when it is not well formed (overlong forms, surrogates and values past
// U+10FFFF are refused). `code_point` receives the scalar value.
inline std::size_t decode(std::string_view text, char32_t& code_point) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) {
    code_point = b0;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

inline bool is_valid(std::string_view text) {
  while (!text.empty()) {
    char32_t cp;
    const std::size_t n = decode(text, cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// Number of Unicode scalar values in valid UTF-8 text.
inline std::size_t count_scalars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

inline void append(std::string& out, char32_t cp);

// `bytes` as UTF-8 text: every byte that starts no well-formed sequence
// becomes U+FFFD.
inline std::string to_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    // The well-formed run at the front goes over whole.
    std::size_t run = 0;
    while (run < bytes.size()) {
      if (static_cast<unsigned char>(bytes[run]) < 0x80) {
        ++run;
        continue;
      }
      char32_t code_point = 0;
      const std::size_t n = decode(bytes.substr(run), code_point);
      if (n == 0) break;
      run += n;
    }
    text.append(bytes.substr(0, run));
    bytes.remove_prefix(run);
    if (!bytes.empty()) {
      append(text, 0xFFFD);
      bytes.remove_prefix(1);
    }
  }
  return text;
}

// `bytes` as UTF-8 text for a string that ends at a NUL (a C string, a
// GVariant or D-Bus string): as to_lossy, and each NUL as U+FFFD too, so that
// the whole text arrives.
inline std::string to_lossy_c_text(std::string_view bytes) {
  std::string text = to_lossy(bytes);
  for (auto nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul + 3)) {
    text.replace(nul, 1, "\xEF\xBF\xBD");
  }
  return text;
}

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace dorv::utf8
