// The shape of the version-change notice a one-step upgrade leaves in the
// spool: every required fragment present, no template placeholder left, and a
// comparison with the reference copy that only ever prints a note.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "check_helpers.hpp"
#include "env_guard.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/output.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "test_groups.hpp"
#include "text.hpp"

namespace version_changelog {
namespace {

using suite::contains;

constexpr std::array<std::string_view, 12> REQUIRED_FRAGMENTS{
    "<vor-version-changelog>",
    "</vor-version-changelog>",
    "<old>1.10.9</old>",
    "<new>1.10.10</new>",
    "<step_count>1</step_count>",
    "<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>",
    R"("Yes, full changelog")",
    R"("Yes, highlights only")",
    R"("Skip")",
    "read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md",
    "### BTS",
    "behind-the-scenes",
};

constexpr std::array<std::string_view, 5> TEMPLATE_PLACEHOLDERS{"{old}", "{new}", "{step_count}",
                                                                "{old_date}", "{new_date}"};

// Relative to the current directory: present when run from the project root.
constexpr std::string_view REFERENCE_PATH = "tests/fixtures/version_changelog_block_reference.txt";

// zem's own unit test that prints the canonical notice for the reference file.
constexpr std::string_view REGENERATE_COMMAND =
    "scripts/dev test zem_tests "
    "version_changelog::tests::print_canonical_block_reason_for_reference"
    " -- --ignored --nocapture";

// Tells the developer when the reference copy is missing or stale; never fails.
void note_reference_difference(std::string_view body) {
  const std::optional<std::string> reference =
      suite::read_text_file(std::filesystem::path(REFERENCE_PATH));
  const std::string regenerate = " Regenerate via `" + std::string(REGENERATE_COMMAND) + "`.";
  if (!reference) {
    harness::print_line("NOTE: reference file at " + std::string(REFERENCE_PATH) + " missing." +
                        regenerate);
  } else if (suite::trim_white_space(*reference) != suite::trim_white_space(body)) {
    harness::print_line("NOTE: reference file at " + std::string(REFERENCE_PATH) +
                        " differs from live output." + regenerate);
  }
}

}  // namespace

SUITE_TEST(block_reason_matches_reference_invariants) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "reference-perch");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT_MSG(output.status.success(), "zem exited non-zero: " + output.status.diagnostic() +
                                              " stderr=" + suite::lossy_text(output.stderr_bytes));
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(suite::is_blank(stdout_text),
                 "Stop hook must produce no stdout (hotfix-260517-6om); got: " + stdout_text);
  const std::optional<std::string> body =
      suite::latest_spool_body(sandbox.path(), "reference-perch");
  VOR_ASSERT_MSG(body, "version-change body must be in spool");
  for (const std::string_view fragment : REQUIRED_FRAGMENTS) {
    VOR_ASSERT_MSG(contains(*body, fragment),
                   "reason missing required substring: " + harness::debug_repr(fragment) +
                       "\nfull reason:\n" + *body);
  }
  for (const std::string_view placeholder : TEMPLATE_PLACEHOLDERS) {
    VOR_ASSERT_MSG(!contains(*body, placeholder),
                   "reason contains unsubstituted placeholder " + harness::debug_repr(placeholder) +
                       " \u2014 render_notice template regression\nfull reason:\n" + *body);
  }
  note_reference_difference(*body);
}

}  // namespace version_changelog
