/*
 * Parses and orders semantic versions without converting a number to an integer.
 * parse_semver_view() splits a text into views of its parts and checks each one, and
 * compare_precedence() ranks two such sets of views. parse_semver() keeps an owned copy of the
 * text plus two end positions, from which SemVer::view() rebuilds the same parts without checking
 * again. take_version() adds a length limit in front and says why a text was refused.
 */
#include "zem/semver.hpp"

#include <algorithm>
#include <limits>

namespace zem {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so is_numeric_identifier() tests for that separately.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_digit);
}

// A numeric identifier: digits only, and "0" or no leading zero.
bool is_numeric_identifier(std::string_view text) {
  return !text.empty() && all_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Checks "a.b.c": no empty identifier, no foreign character, and with
// `numeric_rule` no leading zero in an all-digit identifier (pre-release).
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part covers a leading, doubled or trailing dot: "a." leaves an empty rest for the
    // second round, which fails here.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return false;
    }
    // "01" is refused here but allowed in build metadata, while "0a1" passes in both because it is
    // not all digits.
    if (numeric_rule && all_digits(part) && !is_numeric_identifier(part)) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    text.remove_prefix(dot + 1);
  }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view left, std::string_view right) {
  // "10" beats "9" by length alone; at equal length, text order is numeric order. Numbers of any
  // length compare without overflow.
  if (left.size() != right.size()) {
    return left.size() <=> right.size();
  }
  return left.compare(right) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    return compare_numeric(left, right);
  }
  if (left_numeric != right_numeric) {
    // Numeric identifiers rank below alphanumeric ones.
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Plain character order, so "rc10" ranks below "rc2" and "B" below "a".
  return left.compare(right) <=> 0;
}

// The identifier at the front of `text`, removed with its dot.
std::string_view next_identifier(std::string_view& text) {
  const std::size_t dot = text.find('.');
  const std::string_view part = text.substr(0, dot);
  // Identifiers that passed parsing are never empty, so an empty rest means the list is used up.
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  return part;
}

}  // namespace

// The returned views point into `text`, which must outlive them.
std::optional<SemVerView> parse_semver_view(std::string_view text) {
  SemVerView version;
  // The build is cut off first because it may contain a dash: in "1.0.0+a-b" a search for the dash
  // first would find a pre-release that is not there.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (!valid_identifiers(version.build, false)) {
      return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.prerelease = text.substr(dash + 1);
    if (!valid_identifiers(version.prerelease, true)) {
      return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  std::string_view* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.');
    if ((index < 2) == (dot == std::string_view::npos)) {
      return std::nullopt;  // not exactly three core numbers
    }
    *fields[index] = text.substr(0, dot);
    if (!is_numeric_identifier(*fields[index])) {
      return std::nullopt;
    }
    text = index < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

// Build metadata takes no part, so versions that differ only there compare equal.
std::strong_ordering compare_precedence(const SemVerView& left, const SemVerView& right) {
  if (auto order = compare_numeric(left.major, right.major); order != 0) {
    return order;
  }
  if (auto order = compare_numeric(left.minor, right.minor); order != 0) {
    return order;
  }
  if (auto order = compare_numeric(left.patch, right.patch); order != 0) {
    return order;
  }
  if (left.prerelease.empty() != right.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return left.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::string_view left_rest = left.prerelease;
  std::string_view right_rest = right.prerelease;
  // For "alpha" against "alpha.1" the first round is equal and leaves only the right side with a
  // rest, so the left ranks lower.
  while (!left_rest.empty() && !right_rest.empty()) {
    if (auto order = compare_identifier(next_identifier(left_rest), next_identifier(right_rest));
        order != 0) {
      return order;
    }
  }
  // A longer list of identifiers ranks higher when all before are equal.
  return !left_rest.empty() <=> !right_rest.empty();
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // Positions are kept in 32 bits; nothing zem reads comes near that.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto view = parse_semver_view(text);
  if (!view) {
    return std::nullopt;
  }
  SemVer version;
  version.text_ = std::string(text);
  // Valid only for views into `text` itself, since it subtracts pointers. In "1.2.3-rc.1+b5" the
  // patch ends at 5 and the pre-release at 10.
  const auto end_of = [text](std::string_view part) {
    return static_cast<std::uint32_t>(part.data() + part.size() - text.data());
  };
  version.patch_end_ = end_of(view->patch);
  // An absent pre-release is a view with no position in `text`, so the patch end stands in for it.
  version.prerelease_end_ =
      view->prerelease.empty() ? version.patch_end_ : end_of(view->prerelease);
  return version;
}

OutsideVersion take_version(std::string_view text) {
  // Checked first, so an overlong text is neither scanned nor copied.
  if (text.size() > kVersionLengthLimit) {
    return {std::nullopt, OutsideVersion::Refusal::TooLong};
  }
  auto version = parse_semver(text);
  if (!version) {
    return {std::nullopt, OutsideVersion::Refusal::NotSemVer};
  }
  return {std::move(version), OutsideVersion::Refusal::None};
}

SemVerView SemVer::view() const& {
  const std::string_view text = text_;
  SemVerView parts;
  // The first two dots belong to the core numbers, because a pre-release or build can only follow
  // the patch.
  const std::size_t first_dot = text.find('.');
  const std::size_t second_dot = text.find('.', first_dot + 1);
  parts.major = text.substr(0, first_dot);
  parts.minor = text.substr(first_dot + 1, second_dot - first_dot - 1);
  parts.patch = text.substr(second_dot + 1, patch_end_ - second_dot - 1);
  if (prerelease_end_ > patch_end_) {
    parts.prerelease = text.substr(patch_end_ + 1, prerelease_end_ - patch_end_ - 1);
  }
  // With no pre-release this position equals the patch end, so the build is found behind its plus
  // either way.
  if (prerelease_end_ < text.size()) {
    parts.build = text.substr(prerelease_end_ + 1);
  }
  return parts;
}

}  // namespace zem
