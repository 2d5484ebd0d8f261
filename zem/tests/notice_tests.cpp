/*
 * Renders the notice of a version change and checks its text: what it must contain, which
 * placeholders must be gone, what stands in for unknown dates, and that it equals a committed
 * reference. One helper counts the steps between two versions in a sample changelog and renders
 * the result. The fragment test, the reference test and the ignored print test share it, so the
 * printed text is exactly what the reference is compared with.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_version.hpp"
#include "zem/changelog.hpp"
#include "zem/diagnostics.hpp"
#include "zem/notice.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/step_span.hpp"
#include "zem/version_check.hpp"

namespace {

using suite::SIX_ENTRY_CHANGELOG;
using zem_test::version;

// The canonical notice: 1.10.9 -> 1.10.10 over the six-entry changelog.
std::string canonical_notice() {
  // Only 1.10.10 lies above the old version and up to the new one, so the span counts one step.
  // The changelog also supplies the two dates, 2026-05-15 and 2026-05-16.
  const zem::SemVer from = version("1.10.9");
  const zem::SemVer to = version("1.10.10");
  return zem::render_notice({from, to, zem::count_step_span(SIX_ENTRY_CHANGELOG, from, to)});
}

// Cuts blanks at both ends, carriage returns included. The first loop empties a text that is all
// blank, and the second then has nothing to pass over.
std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.back()))
    text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start]))
    ++start;
  return text.substr(start);
}

VOR_TEST("notice::tests::notice_has_every_fragment_and_no_placeholder") {
  const std::string notice = canonical_notice();
  const char* const fragments[] = {
      "<vor-version-changelog>",
      "</vor-version-changelog>",
      "<old>1.10.9</old>",
      "<new>1.10.10</new>",
      "<step_count>1</step_count>",
      "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
      "\"Yes, full changelog\"",
      "\"Yes, highlights only\"",
      "\"Skip\"",
      "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md",
      "### BTS",
      "behind-the-scenes",
      "<old_date>2026-05-15</old_date>",
      "<new_date>2026-05-16</new_date>",
  };
  for (const char* fragment : fragments) {
    VOR_ASSERT_MSG(notice.find(fragment) != std::string::npos,
                   std::string("missing ") + fragment + " in:\n" + notice);
  }
  // Only the forms in braces must be gone. $CLAUDE_PLUGIN_ROOT is no placeholder of this kind: the
  // fragments above expect it to stay in the notice as written.
  for (const char* placeholder : {"{old}", "{new}", "{step_count}", "{old_date}", "{new_date}"}) {
    VOR_ASSERT_MSG(notice.find(placeholder) == std::string::npos,
                   std::string("unfilled ") + placeholder + " in:\n" + notice);
  }
  VOR_ASSERT(notice.find("init_signoff") == std::string::npos);
}

VOR_TEST("notice::tests::absent_dates_render_as_unknown") {
  // An empty span stands for a changelog that told nothing. The notice must still be complete,
  // with one step and the word unknown rather than zero steps and empty tags.
  const std::string notice =
      zem::render_notice({version("1.10.9"), version("2.0.0-rc.1+b5"), zem::StepSpan{}});
  VOR_ASSERT(notice.find("<old_date>unknown</old_date>") != std::string::npos);
  VOR_ASSERT(notice.find("<new_date>unknown</new_date>") != std::string::npos);
  VOR_ASSERT(notice.find("<new>2.0.0-rc.1+b5</new>") != std::string::npos);
  VOR_ASSERT(notice.find("<step_count>1</step_count>") != std::string::npos);
}

VOR_TEST("notice::tests::committed_reference_matches_rendered_notice") {
  const auto reference =
      suite::read_whole_file(std::filesystem::path(ZEM_SOURCE_ROOT) / "tests" / "fixtures" /
                             "version_changelog_block_reference.txt");
  VOR_ASSERT_MSG(reference.has_value(), "the reference notice is committed");
  // Only the reference is trimmed, which allows for the line end of the file. The rendered notice
  // must have no blanks at its ends, or the two can never be equal.
  VOR_ASSERT_EQ(trimmed(*reference), canonical_notice(),
                "regenerate the reference with the ignored print test");
}

VOR_IGNORED_TEST("version_changelog::tests::print_canonical_block_reason_for_reference",
                 "prints the reference notice for tests/fixtures") {
  // The added line feed ends the file properly and does not disturb the comparison, which trims it
  // off again.
  harness::write_out(canonical_notice() + "\n");
}

}  // namespace
