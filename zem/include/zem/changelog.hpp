// Reading the release headings of a Keep-a-Changelog style CHANGELOG.md, line
// by line as the file streams in: nothing is kept but the line being read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zem/semver.hpp"

namespace zem {

// The changelog's name in the plug-in root.
inline constexpr const char* kChangelogFileName = "CHANGELOG.md";

// One "## [1.2.3] - 2026-05-16" heading, as views into its line. `date` is
// empty unless the heading carries a well-formed calendar date.
struct ReleaseHeading {
  SemVerView version;
  std::string_view date;
};

// The release heading of one line of a changelog (without its '\n'; a
// trailing '\r' is ignored), or nothing. A heading may write its version in
// brackets, as a Markdown link, bare, or with a "v" prefix, and may have no
// date; a label that is not SemVer ("[Unreleased]") makes no release.
std::optional<ReleaseHeading> parse_release_heading(std::string_view line);

// True for "YYYY-MM-DD" naming a real day of the Gregorian calendar.
bool is_calendar_date(std::string_view text);

// Receives the release headings of a changelog, in file order. The views
// live only for the call.
class ReleaseSink {
 public:
  virtual ~ReleaseSink() = default;
  virtual void release(const ReleaseHeading& heading) = 0;
};

// Splits a changelog handed over in pieces of any size into lines (LF or
// CRLF ends, a leading UTF-8 byte order mark skipped) and passes each release
// heading to the sink. Only a line that spans two pieces is copied.
class ChangelogScanner {
 public:
  explicit ChangelogScanner(ReleaseSink& sink) : sink_(sink) {}

  void feed(std::string_view bytes);

  // Ends the text. An unterminated last line counts only when `complete`; a
  // text cut at a size limit ends in a cut-off line ("## 1.2.34" cut short
  // would read as 1.2.3).
  void finish(bool complete);

 private:
  void finish_start();
  void split(std::string_view text);
  void line(std::string_view text);

  ReleaseSink& sink_;
  std::string pending_;  // the start of a line not yet ended (or of the text)
  bool at_start_ = true;
};

}  // namespace zem
