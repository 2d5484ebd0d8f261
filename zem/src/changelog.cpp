/*
 * Scans a changelog that arrives in pieces of any size and reports its release headings to a sink
 * in the order they appear. Bytes are cut into lines, and each finished line is tried as a
 * level-two heading whose label parses as a semantic version; other lines are dropped. An
 * unfinished line waits in `pending_` between calls, so `finish()` has to follow the last `feed()`
 * for a final line without a newline to count.
 */
#include "zem/changelog.hpp"

namespace zem {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kEnDash = "\xE2\x80\x93";
constexpr std::string_view kEmDash = "\xE2\x80\x94";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// On a mismatch `text` stays untouched, so callers can try several prefixes in a row; substr()
// clamps, so a text shorter than the prefix is a plain mismatch.
bool consume(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// The text after "## " of a level-two ATX heading, or nothing.
std::optional<std::string_view> level_two_heading(std::string_view line) {
  // Markdown allows up to three spaces of indentation.
  for (int spaces = 0; spaces < 3 && !line.empty() && line.front() == ' '; ++spaces) {
    line.remove_prefix(1);
  }
  // The blank required after "##" is what refuses "###": its third '#' stands where the blank must
  // be.
  if (!consume(line, "##") || line.empty() || !is_blank(line.front())) {
    return std::nullopt;
  }
  return trim_blanks(line);
}

struct HeadingParts {
  std::string_view label;
  std::string_view rest;
};

// Splits "[1.2.3](link) - date", "[1.2.3] - date" or "1.2.3 - date".
HeadingParts split_label(std::string_view heading) {
  if (consume(heading, "[")) {
    const std::size_t close = heading.find(']');
    if (close == std::string_view::npos) {
      return {heading, {}};
    }
    HeadingParts parts{heading.substr(0, close), heading.substr(close + 1)};
    if (consume(parts.rest, "(")) {
      const std::size_t link_end = parts.rest.find(')');
      // An unclosed link leaves no rest, so the heading keeps its version but gets no date.
      parts.rest =
          link_end == std::string_view::npos ? std::string_view() : parts.rest.substr(link_end + 1);
    }
    return parts;
  }
  std::size_t end = 0;
  while (end < heading.size() && !is_blank(heading[end])) {
    ++end;
  }
  return {heading.substr(0, end), heading.substr(end)};
}

std::optional<SemVerView> parse_heading_version(std::string_view label) {
  label = trim_blanks(label);
  // A lone "v" is left as it is.
  if (label.size() > 1 && (label.front() == 'v' || label.front() == 'V')) {
    label.remove_prefix(1);
  }
  return parse_semver_view(label);
}

// The date after the label: "- 2026-05-16", "– 2026-05-16", "(2026-05-16)" and
// a bare date are accepted; text after the date ("[YANKED]") is ignored.
std::string_view parse_heading_date(std::string_view rest) {
  rest = trim_blanks(rest);
  if (consume(rest, "-") || consume(rest, kEnDash) || consume(rest, kEmDash)) {
    rest = trim_blanks(rest);
  }
  const bool parenthesised = consume(rest, "(");
  const std::string_view candidate = rest.substr(0, 10);
  rest.remove_prefix(candidate.size());
  if (!is_calendar_date(candidate)) {
    return {};
  }
  // What follows the ten characters decides: "2026-05-161" gives no date because a '1' follows,
  // and "(2026-05-16" none because the parenthesis never closes.
  const bool well_ended = parenthesised ? (!rest.empty() && rest.front() == ')')
                                        : (rest.empty() || is_blank(rest.front()));
  return well_ended ? candidate : std::string_view();
}

// Needs two ASCII digits; is_calendar_date() checks them before calling.
unsigned two_digits(std::string_view text) {
  return static_cast<unsigned>(text[0] - '0') * 10 + static_cast<unsigned>(text[1] - '0');
}

}  // namespace

bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  for (std::size_t index = 0; index < text.size(); ++index) {
    const bool separator = index == 4 || index == 7;
    if (!separator && (text[index] < '0' || text[index] > '9')) {
      return false;
    }
  }
  const unsigned year = two_digits(text.substr(0, 2)) * 100 + two_digits(text.substr(2, 2));
  const unsigned month = two_digits(text.substr(5, 2));
  const unsigned day = two_digits(text.substr(8, 2));
  if (year == 0 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  // 2000 is a leap year and 1900 is not, so "1900-02-29" is refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const unsigned days = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days;
}

std::optional<ReleaseHeading> parse_release_heading(std::string_view line) {
  // Lines are cut at '\n' alone, so CRLF text leaves a '\r'. It is not a blank here, and would
  // otherwise stick to the version or spoil the end of the date.
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const auto heading = level_two_heading(line);
  if (!heading) {
    return std::nullopt;
  }
  const HeadingParts parts = split_label(*heading);
  const auto version = parse_heading_version(parts.label);
  if (!version) {
    return std::nullopt;
  }
  // A missing or malformed date does not reject the heading; it is passed on empty.
  return ReleaseHeading{*version, parse_heading_date(parts.rest)};
}

void ChangelogScanner::feed(std::string_view bytes) {
  if (!at_start_) {
    split(bytes);
    return;
  }
  // The byte order mark may be split between calls, so nothing is scanned until three bytes are
  // there to compare.
  pending_.append(bytes);
  if (pending_.size() >= kByteOrderMark.size()) {
    finish_start();
  }
}

void ChangelogScanner::finish(bool complete) {
  // Input shorter than three bytes is still held back here.
  if (at_start_) {
    finish_start();
  }
  // When the input was cut short, the last line is dropped: "## 1.2.1" might be the beginning of
  // "## 1.2.10".
  if (complete && !pending_.empty()) {
    line(pending_);
  }
  pending_.clear();
}

void ChangelogScanner::finish_start() {
  at_start_ = false;
  // Moved out first because split() appends to `pending_` while reading `text`, which must not
  // view that same buffer.
  const std::string start = std::move(pending_);
  pending_.clear();
  std::string_view text = start;
  consume(text, kByteOrderMark);
  split(text);
}

void ChangelogScanner::split(std::string_view text) {
  while (true) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      pending_.append(text);
      return;
    }
    // A line lying whole within `text` is parsed in place; only one that spans calls is joined in
    // `pending_`.
    if (pending_.empty()) {
      line(text.substr(0, newline));
    } else {
      pending_.append(text.substr(0, newline));
      line(pending_);
      pending_.clear();
    }
    text.remove_prefix(newline + 1);
  }
}

void ChangelogScanner::line(std::string_view text) {
  if (const auto heading = parse_release_heading(text)) {
    sink_.release(*heading);
  }
}

}  // namespace zem
