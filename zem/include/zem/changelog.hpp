// Reading the release headings of a Keep-a-Changelog style CHANGELOG.md.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/semver.hpp"

namespace zem {

// One "## [1.2.3] - 2026-05-16" heading. `date` is present only when the
// heading carries a well-formed calendar date.
struct ChangelogRelease {
  SemVer version;
  std::optional<std::string> date;
};

// The release headings of `text`, in file order. Accepts LF and CRLF line ends
// and a leading UTF-8 byte order mark; a heading may write its version in
// brackets, as a Markdown link, bare, or with a "v" prefix, and may have no
// date. Headings whose label is not a SemVer version ("[Unreleased]") are skipped.
std::vector<ChangelogRelease> parse_changelog(std::string_view text);

// Hands the releases parse_changelog would list to `visit` one at a time, in
// file order, without keeping them.
void for_each_changelog_release(std::string_view text,
                                const std::function<void(ChangelogRelease&&)>& visit);

// True for "YYYY-MM-DD" naming a real day of the Gregorian calendar.
bool is_calendar_date(std::string_view text);

}  // namespace zem
