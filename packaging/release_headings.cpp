/*
 * Walks a changelog line by line and turns its level-two headings into releases with comparable
 * version numbers, collecting what is wrong as text instead of stopping. A malformed heading or an
 * oversized version number is reported and dropped, while a bad date or a wrong order is reported
 * and the release kept. Each release is compared with the one kept just before it, so the order of
 * the lines matters.
 */
#include "release_headings.hpp"

#include <charconv>
#include <optional>
#include <regex>

namespace packaging {

namespace {

// Up to three spaces of indentation, then "##" not followed by a third '#':
// what Markdown, and zem, take for a level-two heading.
bool is_level_two_heading(std::string_view line) {
  const std::size_t indent = line.find_first_not_of(' ');
  // npos means an empty line or one of spaces alone.
  if (indent == std::string_view::npos || indent > 3) {
    return false;
  }
  line.remove_prefix(indent);
  // A bare "##" counts as a heading too, so it gets reported rather than skipped.
  return line.starts_with("##") && (line.size() == 2 || line[2] == ' ' || line[2] == '\t');
}

std::optional<unsigned long> number(const std::csub_match& digits) {
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(digits.first, digits.second, value);
  // The pattern lets through digits only, so what fails here is a value too large for unsigned
  // long.
  if (error != std::errc() || end != digits.second) {
    return std::nullopt;
  }
  return value;
}

std::string where(std::size_t line_number, std::string_view line) {
  return "line " + std::to_string(line_number) + " \"" + std::string(line) + "\"";
}

}  // namespace

ReleaseHeadings read_release_headings(std::string_view changelog) {
  // Static, so the pattern is compiled once. A number is 0 or starts with a nonzero digit, which
  // refuses 1.02.0.
  static const std::regex release_heading(
      R"(## \[(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\] - ([0-9]{4})-([0-9]{2})-([0-9]{2}))");
  ReleaseHeadings result;
  std::size_t line_number = 0;
  while (!changelog.empty()) {
    const std::size_t newline = changelog.find('\n');
    const std::string_view line = changelog.substr(0, newline);
    // A last line without a newline is still read; the empty view then ends the loop.
    changelog =
        newline == std::string_view::npos ? std::string_view() : changelog.substr(newline + 1);
    ++line_number;
    if (!is_level_two_heading(line) || line == "## [Unreleased]") {
      continue;
    }
    std::cmatch match;
    // The whole line must match, so indentation or a trailing space makes a heading a problem.
    if (!std::regex_match(line.data(), line.data() + line.size(), match, release_heading)) {
      result.problems.push_back(where(line_number, line) +
                                " is not a release heading \"## [X.Y.Z] - YYYY-MM-DD\"");
      continue;
    }
    const auto major = number(match[1]);
    const auto minor = number(match[2]);
    const auto patch = number(match[3]);
    const unsigned long month = number(match[5]).value_or(0);
    const unsigned long day = number(match[6]).value_or(0);
    if (!major || !minor || !patch) {
      result.problems.push_back(where(line_number, line) + " has a version number out of range");
      continue;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) {
      // No continue here: the release keeps its place, and the next heading is compared with it.
      result.problems.push_back(where(line_number, line) + " has no such date");
    }
    Release release{{*major, *minor, *patch},
                    match[1].str() + "." + match[2].str() + "." + match[3].str(),
                    match[4].str() + "-" + match[5].str() + "-" + match[6].str()};
    if (!result.releases.empty()) {
      const Release& newer = result.releases.back();
      if (release.version >= newer.version) {
        result.problems.push_back(where(line_number, line) + " is not older than " +
                                  newer.version_text + " above it");
      } else if (release.date > newer.date) {
        result.problems.push_back(where(line_number, line) + " is dated after " +
                                  newer.version_text + " above it");
      }
    }
    result.releases.push_back(std::move(release));
  }
  return result;
}

}  // namespace packaging
