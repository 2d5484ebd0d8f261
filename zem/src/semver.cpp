#include "zem/semver.hpp"

#include <algorithm>

namespace zem {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_digit);
}

// A numeric identifier: digits only, and "0" or no leading zero.
bool is_numeric_identifier(std::string_view text) {
  return !text.empty() && all_digits(text) && (text.size() == 1 || text.front() != '0');
}

std::optional<std::uint64_t> parse_core_number(std::string_view text) {
  if (!is_numeric_identifier(text)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits "a.b.c" into identifiers; fails on an empty one or a foreign character.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    parts.emplace_back(part);
    if (dot == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(dot + 1);
  }
}

// Numeric identifiers have no leading zeros, so the longer one is the larger;
// comparing this way never overflows.
std::strong_ordering compare_numeric(std::string_view left, std::string_view right) {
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
  return left.compare(right) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;

  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1));
    if (!build) {
      return std::nullopt;
    }
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }

  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto prerelease = split_identifiers(text.substr(dash + 1));
    if (!prerelease) {
      return std::nullopt;
    }
    for (const std::string& identifier : *prerelease) {
      if (all_digits(identifier) && !is_numeric_identifier(identifier)) {
        return std::nullopt;
      }
    }
    version.prerelease = std::move(*prerelease);
    text = text.substr(0, dash);
  }

  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.');
    if ((index < 2) == (dot == std::string_view::npos)) {
      return std::nullopt;  // not exactly three core numbers
    }
    const auto number = parse_core_number(text.substr(0, dot));
    if (!number) {
      return std::nullopt;
    }
    *fields[index] = *number;
    text = index < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& left, const SemVer& right) {
  if (auto order = left.major <=> right.major; order != 0) {
    return order;
  }
  if (auto order = left.minor <=> right.minor; order != 0) {
    return order;
  }
  if (auto order = left.patch <=> right.patch; order != 0) {
    return order;
  }
  if (left.prerelease.empty() != right.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return left.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t common = std::min(left.prerelease.size(), right.prerelease.size());
  for (std::size_t index = 0; index < common; ++index) {
    if (auto order = compare_identifier(left.prerelease[index], right.prerelease[index]);
        order != 0) {
      return order;
    }
  }
  return left.prerelease.size() <=> right.prerelease.size();
}

std::string SemVer::to_string() const {
  std::string text =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t index = 0; index < identifiers.size(); ++index) {
      text += index == 0 ? lead : '.';
      text += identifiers[index];
    }
  };
  append('-', prerelease);
  append('+', build);
  return text;
}

}  // namespace zem
