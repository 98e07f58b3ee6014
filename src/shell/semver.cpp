#include "shell/semver.h"

#include <algorithm>
#include <limits>

namespace dorv::shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty text as well, so callers must rule that out first.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Unexpected<Error> invalid(std::string_view text, std::string_view reason) {
  return fail("invalid version \"" + std::string(text) + "\": " + std::string(reason));
}

// Reads one of the three numbers, or gives why it cannot.
Result<std::uint64_t> number(std::string_view text, std::string_view part, std::string_view name) {
  if (part.empty()) return invalid(text, "the " + std::string(name) + " version is missing");
  if (!all_digits(part)) return invalid(text, "the " + std::string(name) + " version is not a number");
  // A lone "0" passes; "01" does not.
  if (part.size() > 1 && part.front() == '0') {
    return invalid(text, "the " + std::string(name) + " version has a leading zero");
  }
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a next digit 5 just reaches the 64-bit maximum, while 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return invalid(text, "the " + std::string(name) + " version is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Splits dot-separated identifiers, refusing empty ones and foreign characters.
Result<std::vector<std::string>> identifiers(std::string_view text, std::string_view list, std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    // Without a further dot the end is clamped to the list's size, so the last identifier takes
    // the same path as the others.
    const std::size_t dot = std::min(list.find('.', start), list.size());
    const std::string_view id = list.substr(start, dot - start);
    if (id.empty()) return invalid(text, "an empty " + std::string(name) + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return invalid(text, "the " + std::string(name) + " identifier \"" + std::string(id) +
                               "\" holds a character other than [0-9A-Za-z-]");
    }
    out.emplace_back(id);
    // Tested after the identifier is stored, so a trailing dot leads to one more round: "rc."
    // yields "rc", then an empty identifier, which is refused.
    if (dot == list.size()) break;
    start = dot + 1;
  }
  return out;
}

// Digit strings are compared without converting them, so a value beyond 64 bits still orders
// correctly: "9" precedes "10" by length, and "10" precedes "12" as text.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger, at any length.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return invalid(text, "the text is empty");

  std::string_view core = text;
  std::string_view pre_text;
  std::string_view build_text;
  // Kept apart from the pieces so that "1.0.0-" is refused for its empty identifier instead of
  // passing as a plain release.
  bool has_pre = false;
  bool has_build = false;
  // The plus must be cut before the dash, since build metadata may hold dashes: "1.0.0+a-b" has
  // build "a-b" and no pre-release. Only the first dash splits, so "1.0.0-rc-1" keeps "rc-1"
  // whole.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    has_build = true;
    build_text = core.substr(plus + 1);
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    has_pre = true;
    pre_text = core.substr(dash + 1);
    core = core.substr(0, dash);
  }

  const std::size_t dot1 = core.find('.');
  // With no first dot this is npos too, so one test covers both missing dots. For "1.4.0" the dots
  // are at 1 and 3, and the minor piece is the one character at 2.
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return invalid(text, "expected MAJOR.MINOR.PATCH");
  if (core.find('.', dot2 + 1) != std::string_view::npos) return invalid(text, "more than three version numbers");

  SemVer version;
  auto major = number(text, core.substr(0, dot1), "major");
  if (!major) return fail(major.error());
  auto minor = number(text, core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = number(text, core.substr(dot2 + 1), "patch");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  if (has_pre) {
    auto pre = identifiers(text, pre_text, "pre-release");
    if (!pre) return fail(pre.error());
    // Build identifiers get no such test, as they take no part in ordering: "+007" is accepted,
    // "-007" is not.
    for (const auto& id : *pre) {
      if (id.size() > 1 && id.front() == '0' && all_digits(id)) {
        return invalid(text, "the pre-release identifier \"" + id + "\" has a leading zero");
      }
    }
    version.pre = std::move(*pre);
  }
  if (has_build) {
    auto build = identifiers(text, build_text, "build");
    if (!build) return fail(build.error());
    version.build = std::move(*build);
  }
  return version;
}

// A parsed version prints exactly the text it was read from, because the parser accepts only one
// spelling of each number. An empty list adds nothing, not even its lead character.
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto append = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  append('-', pre);
  append('+', build);
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  // Both lists hold at least one identifier here. The first difference decides; if the common part
  // is equal, the sizes do.
  const std::size_t common = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

// Goes through the ordering because a memberwise comparison would also look at the build metadata.
bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace dorv::shell
