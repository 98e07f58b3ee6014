// Semantic versions ("1.4.0-rc.1+build.7") for the package information.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorv::shell {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, after "-"
  std::vector<std::string> build;  // build metadata identifiers, after "+"

  // Strict: three numbers without leading zeros or a "v" prefix, identifiers
  // of [0-9A-Za-z-] that are never empty, and numeric pre-release identifiers
  // without leading zeros. The error message names the text.
  static Result<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence: the numbers in turn, then a version with pre-release
  // identifiers before the one without; identifiers compare one by one,
  // numeric ones by value and below alphanumeric ones, which compare in ASCII
  // order, and a shorter list that is a prefix of a longer one comes first.
  // Build metadata takes no part, so "1.0.0+a" == "1.0.0+b" even though their
  // texts differ; equality agrees with this ordering.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b);
};

}  // namespace dorv::shell
