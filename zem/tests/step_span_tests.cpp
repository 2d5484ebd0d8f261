// The changelog step span: how many releases an upgrade spans, counted from
// the text and from the file.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_version.hpp"
#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"
#include "zem/step_span.hpp"

namespace {

using suite::SIX_ENTRY_CHANGELOG;
using zem_test::version;

// The count is the number of distinct releases above `from` and up to and including `to`, and
// never less than one. From 1.10.6 to 1.10.8 that is 1.10.7 and 1.10.8, so 2.
VOR_TEST("step_span::tests::step_count_table") {
  const std::string one_entry(suite::ONE_ENTRY_CHANGELOG);
  struct Case {
    const char* name;
    std::string changelog;
    const char* from;
    const char* to;
    std::size_t steps;
    // The dates belong to the headings of `from` and `to`; empty means that the heading is missing
    // or bears no date.
    const char* old_date;
    const char* new_date;
  };
  // Build metadata does not make a new release: 1.2.0+b1 and 1.2.0 count once. An undated heading
  // does not hide a dated repeat, so 1.3.0 gets 2026-03-03. In the last case the minor numbers are
  // 2^64 + 1 and 2^64; wrapped to 64 bits they would become 1 and 0, fall below 1.9.0 and leave
  // the floor of 1 instead of 2.
  const Case cases[] = {
      {"one step", std::string(SIX_ENTRY_CHANGELOG), "1.10.9", "1.10.10", 1, "2026-05-15",
       "2026-05-16"},
      {"five steps", std::string(SIX_ENTRY_CHANGELOG), "1.10.5", "1.10.10", 5, "2026-05-11",
       "2026-05-16"},
      {"no entry for the new version floors to one", one_entry, "1.10.9", "1.10.10", 1,
       "2026-05-15", ""},
      {"old version older than the whole changelog", std::string(SIX_ENTRY_CHANGELOG), "1.0.0",
       "1.10.10", 6, "", "2026-05-16"},
      {"entries above the new version do not count", std::string(SIX_ENTRY_CHANGELOG), "1.10.6",
       "1.10.8", 2, "2026-05-12", "2026-05-14"},
      {"empty changelog floors to one", "", "1.10.9", "1.10.10", 1, "", ""},
      {"duplicates, build metadata, unsorted and unreleased",
       "## [Unreleased]\n## [1.3.0]\n## [1.1.0] - 2026-01-01\n## [1.2.0+b1] - 2026-02-01\n"
       "## [1.2.0] - 2026-02-02\n## [1.3.0] - 2026-03-03\n",
       "1.1.0", "1.3.0", 2, "2026-01-01", "2026-03-03"},
      {"pre-releases between count", "## [2.0.0]\n## [2.0.0-rc.2]\n## [2.0.0-rc.1]\n## [1.9.0]\n",
       "2.0.0-rc.1", "2.0.0", 2, "", ""},
      {"newest first, a repeat after others", "## [1.3.0]\n## [1.2.0]\n## [1.3.0+b2]\n## [1.1.0]\n",
       "1.0.0", "1.3.0", 3, "", ""},
      {"oldest first", "## [1.1.0]\n## [1.2.0]\n## [1.2.0]\n## [1.3.0]\n## [1.4.0]\n", "1.0.0",
       "1.3.0", 3, "", ""},
      {"numbers beyond 64 bits",
       "## [1.18446744073709551617.0]\n## [1.18446744073709551616.0]\n## [1.9.0]\n", "1.9.0",
       "1.18446744073709551617.0", 2, "", ""},
  };
  for (const Case& c : cases) {
    const zem::StepSpan span = zem::count_step_span(c.changelog, version(c.from), version(c.to));
    VOR_ASSERT_EQ(span.step_count, c.steps, c.name);
    VOR_ASSERT_EQ(span.old_date.value_or(""), std::string(c.old_date), c.name);
    VOR_ASSERT_EQ(span.new_date.value_or(""), std::string(c.new_date), c.name);
  }
}

VOR_TEST("step_span::tests::missing_or_unreadable_changelog_counts_one_step") {
  const suite::Sandbox dir;
  // One collector serves all the calls below, so their order matters: the silent cases come first,
  // and the one message at the end can only come from the directory.
  zem::CollectedDiagnostics diagnostics;
  const zem::SemVer from = version("1.10.5");
  const zem::SemVer to = version("1.10.10");

  VOR_ASSERT_EQ(zem::read_step_span(dir.path() / "CHANGELOG.md", from, to, diagnostics).step_count,
                std::size_t{1}, "missing file");
  VOR_ASSERT_EQ(zem::read_step_span(std::nullopt, from, to, diagnostics).step_count, std::size_t{1},
                "no plugin root");
  // A changelog that does not exist, or no path to look in, is an ordinary state and is not
  // reported.
  VOR_ASSERT(diagnostics.messages.empty());

  // Now something exists at the path but cannot be read as a file, which is reported while the
  // count still falls back to one.
  std::filesystem::create_directory(dir.path() / "CHANGELOG.md");
  VOR_ASSERT_EQ(zem::read_step_span(dir.path() / "CHANGELOG.md", from, to, diagnostics).step_count,
                std::size_t{1}, "a directory in its place");
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1}, "the unreadable file is reported");
}

VOR_TEST("step_span::tests::file_scan_agrees_with_scanning_the_whole_text") {
  // The file is scanned in pieces. Headings only, 20,000 of them (500 KB), so
  // that every boundary between two reads falls inside or between headings.
  std::string headings;
  // Major and minor are the thousands and the rest of the index, so the headings run from 0.0.0 up
  // to 19.999.0, oldest first. The day runs from 10 to 28, which keeps it at two digits and valid
  // in May.
  for (int back = 0; back < 20000; ++back) {
    headings += "## [" + std::to_string(back / 1000) + "." + std::to_string(back % 1000) +
                ".0] - 2026-05-" + std::to_string(10 + back % 19) + "\n";
  }
  struct Case {
    const char* from;
    const char* to;
    std::size_t steps;
  };
  // The steps are differences of heading indexes: 3999 - 500 = 3499 and 19999 - 7123 = 12876. The
  // last case starts at index 0, which is not counted itself, and ends above the newest heading,
  // so 19999 remain.
  const Case cases[] = {
      {"0.500.0", "3.999.0", 3499}, {"7.123.0", "19.999.0", 12876}, {"0.0.0", "99.0.0", 19999}};
  const suite::Sandbox dir;
  suite::write_file(dir.path() / "CHANGELOG.md", headings);
  for (const Case& c : cases) {
    const std::string label = std::string(c.from) + " -> " + c.to;
    zem::CollectedDiagnostics diagnostics;
    const zem::StepSpan scanned = zem::read_step_span(dir.path() / "CHANGELOG.md", version(c.from),
                                                      version(c.to), diagnostics);
    const zem::StepSpan whole = zem::count_step_span(headings, version(c.from), version(c.to));
    // Both results are held against the known count as well as each other, or the two scans could
    // agree on the same wrong number.
    VOR_ASSERT_EQ(scanned.step_count, c.steps, label);
    VOR_ASSERT_EQ(whole.step_count, c.steps, label);
    VOR_ASSERT_EQ(scanned.old_date, whole.old_date, label);
    VOR_ASSERT_EQ(scanned.new_date, whole.new_date, label);
    VOR_ASSERT_MSG(diagnostics.messages.empty(), label);
  }
}

VOR_TEST("step_span::tests::changelog_beyond_the_read_limit_counts_its_top") {
  // 2.0.0 at the top; the heading "## 1.2.34" starts 8 bytes before the limit,
  // so that a scan keeping the cut-off line would count a 1.2.3 release too.
  std::string text = "## [2.0.0] - 2026-05-16\n";
  const std::string filler = "- an entry of the 2.0.0 release\n";
  // Stops while at least one byte is still free before the 8-byte mark, so the padding length
  // computed next cannot go below zero.
  while (text.size() + filler.size() < zem::kChangelogReadLimit - 8) {
    text += filler;
  }
  // A line of dashes fills the text to exactly 8 bytes before the limit. "## 1.2.3" is 8 bytes
  // long, so the cut falls just before the final 4.
  text += std::string(zem::kChangelogReadLimit - 8 - text.size() - 1, '-') + "\n";
  text += "## 1.2.34\n";
  const suite::Sandbox dir;
  suite::write_file(dir.path() / "CHANGELOG.md", text);
  zem::CollectedDiagnostics diagnostics;
  // 1.2.2 lies just below 1.2.3, so a release read from the cut-off line would be inside the span
  // and make the count 2.
  const zem::StepSpan span = zem::read_step_span(dir.path() / "CHANGELOG.md", version("1.2.2"),
                                                 version("2.0.0"), diagnostics);
  VOR_ASSERT_EQ(span.step_count, std::size_t{1});
  VOR_ASSERT_EQ(span.new_date.value_or(""), std::string("2026-05-16"));
  // Cutting the file short is reported once, and the part that was read still gives the count and
  // the date.
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1});
  VOR_ASSERT_MSG(diagnostics.messages.front().find("is larger than") != std::string::npos,
                 diagnostics.messages.front());
}

}  // namespace
