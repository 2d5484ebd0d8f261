// Reading the release headings of a Keep-a-Changelog style CHANGELOG.md.
#pragma once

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

// The release of one line of a changelog (without its '\n'; a trailing '\r'
// is ignored), as parse_changelog reads it, or nothing if it is no release
// heading. A byte order mark is not stripped here: it only counts at the
// start of the text.
std::optional<ChangelogRelease> parse_release_heading(std::string_view line);

// The UTF-8 byte order mark a changelog may start with.
inline constexpr std::string_view kChangelogByteOrderMark = "\xEF\xBB\xBF";

// True for "YYYY-MM-DD" naming a real day of the Gregorian calendar.
bool is_calendar_date(std::string_view text);

}  // namespace zem
