// Semantic Versioning 2.0.0: strict parsing of the full grammar (pre-release
// and build metadata included) and precedence. Numeric identifiers are kept as
// their digits, so a version of any length parses and compares correctly.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zem {

// A version checked against the grammar, as views into text that must outlive
// it: what the changelog scan compares without copying a heading.
struct SemVerView {
  std::string_view major;
  std::string_view minor;
  std::string_view patch;
  std::string_view prerelease;  // dot-separated identifiers after '-', empty for none
  std::string_view build;       // dot-separated identifiers after '+', empty for none
};

// Parses `text` exactly as the SemVer 2.0.0 grammar defines it: no "v" prefix,
// no surrounding white space, no leading zeros in numeric identifiers.
std::optional<SemVerView> parse_semver_view(std::string_view text);

// SemVer precedence: build metadata is ignored, a pre-release ranks below its
// release, identifiers compare numerically (at any length) or in ASCII order.
std::strong_ordering compare_precedence(const SemVerView& left, const SemVerView& right);

// A version that owns its text.
class SemVer {
 public:
  // The canonical text, which is exactly the text it was parsed from.
  const std::string& to_string() const { return text_; }
  // The view borrows this version's text, so a temporary cannot lend one.
  SemVerView view() const&;
  SemVerView view() const&& = delete;

  // Same text: precedence and build metadata alike.
  friend bool operator==(const SemVer&, const SemVer&) = default;

 private:
  friend std::optional<SemVer> parse_semver(std::string_view text);
  std::string text_;
  // Where each part of text_ ends (the patch number, the pre-release).
  std::uint32_t patch_end_ = 0;
  std::uint32_t prerelease_end_ = 0;
};

std::optional<SemVer> parse_semver(std::string_view text);

// The longest version zem takes in, wherever it enters: the command line, the
// override, the sentinel, the staged record. Real versions are a few dozen
// bytes; the limit keeps every record zem writes (two versions, a session id)
// far below what it reads back, so no record it wrote is ever ignored.
inline constexpr std::size_t kVersionLengthLimit = 256;

// A version as zem takes it from outside: the length limit first, then the
// grammar. Every place a version enters goes through here, so the two checks
// cannot drift apart; each caller words the refusal for its own reader.
struct OutsideVersion {
  enum class Refusal { None, TooLong, NotSemVer };
  std::optional<SemVer> version;  // set exactly when refusal is None
  Refusal refusal = Refusal::None;
};
OutsideVersion take_version(std::string_view text);

inline std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right) {
  return compare_precedence(left.view(), right.view());
}

}  // namespace zem
