// A small strict JSON reader for typed records. It reads a record's fields
// straight from the text, so that every error can say where reading stopped,
// duplicate keys are caught, and integers stay apart from floats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/config/config_error.h"
#include "app/config/json_writer.h"

namespace dorv::json {

using Status = Result<void, ConfigError>;

class Reader {
 public:
  // Containers nested deeper than this are refused.
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  void skip_whitespace();
  // The next byte, or -1 at the end of the text. Does not skip whitespace.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void advance() { ++pos_; }
  std::size_t position() const { return pos_; }

  // An error placed at the next byte, or at the last byte read.
  ConfigError error_here(std::string message) const { return error_at(pos_, std::move(message)); }
  ConfigError error_at_last(std::string message) const {
    return error_at(pos_ == 0 ? 0 : pos_ - 1, std::move(message));
  }
  ConfigError error_at(std::size_t index, std::string message) const;
  // The same for text that is not well-formed JSON: a ConfigError marked
  // `malformed`.
  ConfigError malformed_here(std::string message) const { return malformed_at(pos_, std::move(message)); }
  ConfigError malformed_at_last(std::string message) const {
    return malformed_at(pos_ == 0 ? 0 : pos_ - 1, std::move(message));
  }
  ConfigError malformed_at(std::size_t index, std::string message) const;

  // Only whitespace may follow the value just read.
  Status expect_end();

  // Field kinds. Each skips leading whitespace.
  Status read_text(std::string& out);
  Status read_flag(bool& out);
  Status read_f64(double& out);
  Status read_u32(std::uint32_t& out);
  Status read_i64(std::int64_t& out);
  Status read_optional_text(std::optional<std::string>& out);
  // Reads a null when one comes next: true when it did.
  Result<bool, ConfigError> read_null();
  // Reads any well-formed value and drops it.
  Status skip_value();

  // Containers, for the record and list readers below.
  Status enter();  // counts one level of nesting
  void leave() { --depth_; }
  // Inside an array whose "[" was consumed: true when another element
  // follows (its separator consumed), false at the closing bracket (not
  // consumed).
  Result<bool, ConfigError> next_element(bool first);
  // The closing bracket of an array, refusing further elements.
  Status end_array();

  // "invalid type: {what is here}, expected {expected}"; reads the value to
  // describe it.
  ConfigError invalid_type_here(std::string_view expected);

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  template <class T>
  Status read_integer(T& out, std::string_view expected);
  Result<std::string, ConfigError> parse_string();
  Result<Number, ConfigError> parse_number();
  Status parse_ident(std::string_view rest);
  static std::string describe(const Number& n);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// One field of a record: its name, whether it must be given, and how its
// value is read into the record.
template <class R>
struct FieldSpec {
  std::string_view name;
  bool required;
  Status (*read)(Reader&, R&);
  // Writes the field as a member of an object; records that are only read
  // leave it empty.
  void (*write)(ObjectWriter&, std::string_view, const R&) = nullptr;
};

// Reads or writes one data member by its type; `field<&Record::member>`.
template <auto Member>
struct MemberTraits;
template <class R, class T, T R::*M>
struct MemberTraits<M> {
  using Record = R;
  using Type = T;
};

template <auto Member>
Status read_member(Reader& reader, typename MemberTraits<Member>::Record& record) {
  using T = typename MemberTraits<Member>::Type;
  auto& value = record.*Member;
  if constexpr (std::is_same_v<T, std::string>) {
    return reader.read_text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return reader.read_flag(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return reader.read_f64(value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return reader.read_u32(value);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string>>);
    return reader.read_optional_text(value);
  }
}

template <auto Member>
void write_member(ObjectWriter& writer, std::string_view key, const typename MemberTraits<Member>::Record& record) {
  using T = typename MemberTraits<Member>::Type;
  const auto& value = record.*Member;
  if constexpr (std::is_same_v<T, std::string>) {
    writer.text(key, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.flag(key, value);
  } else if constexpr (std::is_same_v<T, double>) {
    writer.f64(key, value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    writer.u32(key, value);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::string>>);
    writer.optional_text(key, value);
  }
}

// Reads a record in object form (members in any order, unknown keys skipped)
// or array form (fields in declaration order). Fields not met keep the value
// they have in `out`, which is where defaults come from.
template <class R>
Status read_record(Reader& reader, R& out, std::string_view type_name, std::span<const FieldSpec<R>> fields);

// Reads a JSON array into a list, each element with `read_element`.
template <class T>
Status read_list(Reader& reader, std::vector<T>& out, Status (*read_element)(Reader&, T&));

// Reads a whole text holding exactly one record.
template <class R>
ConfigResult<R> read_whole(std::string_view text, Status (*read)(Reader&, R&)) {
  Reader reader(text);
  R out{};
  if (auto s = read(reader, out); !s) return fail(s.error());
  if (auto s = reader.expect_end(); !s) return fail(s.error());
  return out;
}

// ---- templates ----

namespace detail {
Status read_object_members(Reader& reader, std::span<const std::string_view> names, std::vector<bool>& seen,
                           void* record, Status (*read_field)(Reader&, void*, std::size_t));
ConfigError missing_field(const Reader& reader, std::string_view name);
ConfigError invalid_length(const Reader& reader, std::size_t index, std::string_view type_name, std::size_t count);
}  // namespace detail

template <class R>
Status read_record(Reader& reader, R& out, std::string_view type_name, std::span<const FieldSpec<R>> fields) {
  reader.skip_whitespace();
  const int c = reader.peek();
  if (c == '{') {
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (const auto& f : fields) names.push_back(f.name);
    std::vector<bool> seen(fields.size(), false);
    struct Ctx {
      R* record;
      std::span<const FieldSpec<R>> fields;
    } ctx{&out, fields};
    auto read_field = [](Reader& r, void* p, std::size_t index) {
      auto* cx = static_cast<Ctx*>(p);
      return cx->fields[index].read(r, *cx->record);
    };
    if (auto s = detail::read_object_members(reader, names, seen, &ctx, read_field); !s) return s;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return fail(detail::missing_field(reader, fields[i].name));
    }
    return {};
  }
  if (c == '[') {
    if (auto s = reader.enter(); !s) return s;
    reader.advance();
    bool more = true;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (more) {
        auto next = reader.next_element(i == 0);
        if (!next) return fail(next.error());
        more = *next;
      }
      if (!more) {
        if (fields[i].required) return fail(detail::invalid_length(reader, i, type_name, fields.size()));
        continue;
      }
      if (auto s = fields[i].read(reader, out); !s) return s;
    }
    if (auto s = reader.end_array(); !s) return s;
    reader.leave();
    return {};
  }
  return fail(reader.invalid_type_here(type_name));
}

template <class T>
Status read_list(Reader& reader, std::vector<T>& out, Status (*read_element)(Reader&, T&)) {
  reader.skip_whitespace();
  if (reader.peek() != '[') return fail(reader.invalid_type_here("a sequence"));
  if (auto s = reader.enter(); !s) return s;
  reader.advance();
  out.clear();
  for (bool first = true;; first = false) {
    auto next = reader.next_element(first);
    if (!next) return fail(next.error());
    if (!*next) break;
    T element{};
    if (auto s = read_element(reader, element); !s) return s;
    out.push_back(std::move(element));
  }
  if (auto s = reader.end_array(); !s) return s;
  reader.leave();
  return {};
}

}  // namespace dorv::json
