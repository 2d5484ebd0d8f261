// Semantic Versioning 2.0.0: strict parsing of the full grammar (pre-release
// and build metadata included) and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, in order
  std::vector<std::string> build;       // build metadata identifiers, in order

  // The canonical text; parsing it gives back an equal value.
  std::string to_string() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses `text` exactly as the SemVer 2.0.0 grammar defines it: no "v" prefix,
// no surrounding white space, no leading zeros in numeric identifiers. A core
// number that does not fit 64 bits is rejected.
std::optional<SemVer> parse_semver(std::string_view text);

// SemVer precedence: build metadata is ignored, a pre-release ranks below its
// release, identifiers compare numerically or in ASCII order.
std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right);

}  // namespace zem
