/*
 * Feeds changelog texts to the scanner piece by piece and compares the release headings it
 * reports, flattened into one string, with the string expected. The scanner pushes its headings
 * into a sink, so each scanning test calls feed, then finish, and reads the sink's text last.
 * Calendar dates have a table of their own that does not go through the scanner.
 */
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/changelog.hpp"

namespace {

// "version@date" per release heading, "version@-" when undated.
class Summary final : public zem::ReleaseSink {
 public:
  // Appends in the order of the calls, so comparing the one string also checks the order and
  // number of headings. Empty parts leave no separator behind, except that a missing date shows as
  // "-".
  void release(const zem::ReleaseHeading& heading) override {
    const zem::SemVerView& v = heading.version;
    text += text.empty() ? "" : " ";
    // The numbers are copied as text and never converted: 18446744073709551616, one more than 64
    // unsigned bits hold, comes through digit for digit.
    text += std::string(v.major) + "." + std::string(v.minor) + "." + std::string(v.patch);
    text += v.prerelease.empty() ? "" : "-" + std::string(v.prerelease);
    text += v.build.empty() ? "" : "+" + std::string(v.build);
    text += "@" + (heading.date.empty() ? std::string("-") : std::string(heading.date));
  }
  std::string text;
};

// The scanner's headings of `text` handed over in pieces of `piece` bytes.
std::string summary(std::string_view text, std::size_t piece) {
  Summary sink;
  zem::ChangelogScanner scanner(sink);
  // The piece size must not be zero, or the loop would never advance. The last piece may be
  // shorter, as substr stops at the end; an empty text gets no feed at all, only finish.
  for (std::size_t at = 0; at < text.size(); at += piece) {
    scanner.feed(text.substr(at, piece));
  }
  // True says the text is complete, so a last line without a line end still counts: "## 1.0.0"
  // gives "1.0.0@-".
  scanner.finish(true);
  return sink.text;
}

VOR_TEST("changelog::tests::headings_table") {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // A bad date costs only the date: 2026-02-30 leaves its heading in place as "1.0.2@-". A bad
  // version such as 01.0.0 costs the whole heading.
  const Case cases[] = {
      {"six entries", std::string(suite::SIX_ENTRY_CHANGELOG),
       "1.10.10@2026-05-16 1.10.9@2026-05-15 1.10.8@2026-05-14 1.10.7@2026-05-13 "
       "1.10.6@2026-05-12 1.10.5@2026-05-11"},
      {"CRLF line ends", "# Changelog\r\n\r\n## [1.2.0] - 2026-01-02\r\n- x\r\n## [1.1.0]\r\n",
       "1.2.0@2026-01-02 1.1.0@-"},
      {"byte order mark", "\xEF\xBB\xBF## [1.0.0] - 2026-01-01\n", "1.0.0@2026-01-01"},
      {"byte order mark only at the start", "\n\xEF\xBB\xBF## [1.0.0]\n", ""},
      {"short text", "## 1.0.0", "1.0.0@-"},
      {"no line end at all", "#", ""},
      {"long numbers", "## [1.2.18446744073709551616]\n", "1.2.18446744073709551616@-"},
      {"unreleased skipped", "## [Unreleased]\n- wip\n## [1.0.0] - 2026-01-01\n",
       "1.0.0@2026-01-01"},
      {"no date", "## [2.0.0]\n## 1.9.0\n", "2.0.0@- 1.9.0@-"},
      {"malformed dates dropped",
       "## [1.0.3] - 2026-13-01\n## [1.0.2] - 2026-02-30\n## [1.0.1] - 26-01-01\n"
       "## [1.0.0] - 2026-01-0100\n",
       "1.0.3@- 1.0.2@- 1.0.1@- 1.0.0@-"},
      {"dash variants and suffix",
       "## [1.0.2] \xE2\x80\x93 2026-03-03\n## [1.0.1] - 2026-02-02 [YANKED]\n"
       "## 1.0.0 (2026-01-01)\n",
       "1.0.2@2026-03-03 1.0.1@2026-02-02 1.0.0@2026-01-01"},
      {"markdown link and v prefix",
       "## [1.1.0](https://example.invalid/compare) - 2026-02-02\n## v1.0.0 - 2026-01-01\n",
       "1.1.0@2026-02-02 1.0.0@2026-01-01"},
      {"prerelease and build", "## [2.0.0-rc.1+b7] - 2024-02-29\n", "2.0.0-rc.1+b7@2024-02-29"},
      {"other levels and prose ignored",
       "# 9.9.9\n### [8.8.8]\n##[7.7.7]\n    ## [6.6.6]\n- ## [5.5.5]\n## [01.0.0]\n", ""},
      {"empty", "", ""},
  };
  // Every piece size splits lines, CRLF pairs and the byte order mark somewhere.
  for (const Case& c : cases) {
    // The last size is one more than the text, which hands it over whole and is never zero, even
    // for the empty row.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.text.size() + 1}) {
      VOR_ASSERT_EQ(summary(c.text, piece), std::string(c.expected),
                    std::string(c.name) + ", pieces of " + std::to_string(piece));
    }
  }
}

VOR_TEST("changelog::tests::unterminated_last_line_counts_only_when_complete") {
  Summary sink;
  zem::ChangelogScanner scanner(sink);
  // The first heading has its line end and is reported. The second might go on in bytes that never
  // came, as 1.2.30 for example, so finish(false) must drop it.
  scanner.feed("## [2.0.0] - 2026-05-16\n## 1.2.3");
  scanner.finish(false);
  VOR_ASSERT_EQ(sink.text, std::string("2.0.0@2026-05-16"));
}

VOR_TEST("changelog::tests::calendar_date_table") {
  struct Case {
    const char* text;
    bool valid;
  };
  // 2000 divides by 400 and is a leap year; 1900 divides by 100 only and is not. The last row
  // shows that the whole text must be the date, with nothing after it.
  const Case cases[] = {
      {"2026-05-16", true},  {"2024-02-29", true},   {"2000-02-29", true},  {"1900-02-29", false},
      {"2026-02-29", false}, {"2026-04-31", false},  {"2026-00-10", false}, {"2026-01-00", false},
      {"0000-01-01", false}, {"2026-5-16", false},   {"2026/05/16", false}, {"2026-05-1a", false},
      {"", false},           {"2026-05-16 ", false},
  };
  for (const Case& c : cases) {
    VOR_ASSERT_EQ(zem::is_calendar_date(c.text), c.valid, c.text);
  }
}

}  // namespace
