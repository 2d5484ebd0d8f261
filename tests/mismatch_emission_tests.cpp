// A real upgrade seen by the Stop hook: the version-change message lands in the
// calling perch's spool with the right versions and step count, stdout stays
// empty and the sentinel moves forward.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check_helpers.hpp"
#include "env_guard.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "test_groups.hpp"
#include "text.hpp"

namespace version_changelog {

using suite::contains;
using suite::is_blank;

// The basic upgrade, one version behind: checks the exit status, the silence on stdout, the
// spooled message and the sentinel in turn.
SUITE_TEST(single_step_mismatch_emits_block) {
  // Declared first and so released last, after the guard and the sandbox are gone; no other holder
  // of the lock sees this test's environment.
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  // The version given here is the one the message must show as new. The guard is destroyed before
  // the sandbox whose path it was given.
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  // Stands for the version seen last, which the message must show as old.
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
  // Converted before use so that even invalid UTF-8 can be shown in the failure text.
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "Stop hook must produce no stdout (transport changed to spool, "
                 "hotfix-260517-6om); got: " +
                     stdout_text);
  // The perch name must match the one passed to `make_perch`. The result may be empty, so it is
  // checked before it is dereferenced below.
  const std::optional<std::string> body = suite::latest_spool_body(sandbox.path(), "test-zem");
  VOR_ASSERT_MSG(body, "version-change message must be in spool");
  // Matched as separate fragments, which leaves their order and the text between them open.
  for (const std::string_view fragment : {"<vor-version-changelog>", "<old>1.10.9</old>",
                                          "<new>1.10.10</new>", "<step_count>1</step_count>"}) {
    VOR_ASSERT_MSG(contains(*body, fragment), "got: " + *body);
  }
  // Read after the run: the starting text 1.10.9 does not contain 1.10.10, so a match means the
  // hook rewrote it.
  const std::optional<std::string> sentinel = suite::read_sentinel(sandbox.path());
  VOR_ASSERT_MSG(sentinel, "sentinel must still exist");
  VOR_ASSERT_MSG(contains(*sentinel, "1.10.10"),
                 "sentinel must be rewritten to NEW version; got: " + *sentinel);
}

// Same set-up as the one-step case, but with a sentinel several versions behind, to show that the
// count follows the changelog entries and is not fixed at one.
SUITE_TEST(multi_step_mismatch_emits_block_with_step_count) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  // Versions must be compared by number here: as plain text "1.10.10" sorts before "1.10.5", and
  // no entry would lie between them.
  suite::write_sentinel(sandbox.path(), "1.10.5");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "Stop hook must produce no stdout (hotfix-260517-6om); got: " + stdout_text);
  const std::optional<std::string> body = suite::latest_spool_body(sandbox.path(), "test-zem");
  VOR_ASSERT_MSG(body, "version-change message must be in spool");
  // Five changelog entries lie above 1.10.5 up to and including 1.10.10.
  VOR_ASSERT_MSG(contains(*body, "<step_count>5</step_count>"),
                 "expected step_count=5; got: " + *body);
}

// The versions differ although the changelog has no entry to count. The raw count is then zero,
// and the message must still report one step.
SUITE_TEST(step_count_floors_to_one_when_changelog_missing_new_entry) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  // No entry for 1.10.10: nothing lies between the two versions.
  suite::write_changelog_text(sandbox.path(), suite::ONE_ENTRY_CHANGELOG);
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
  const std::optional<std::string> body = suite::latest_spool_body(sandbox.path(), "test-zem");
  VOR_ASSERT_MSG(body, "version-change message must be in spool");
  VOR_ASSERT_MSG(contains(*body, "<step_count>1</step_count>"),
                 "step_count must floor to 1 (defect 1); got: " + *body);
  // Not implied by the check above, which would still pass if the body held both counts.
  VOR_ASSERT_MSG(!contains(*body, "<step_count>0</step_count>"),
                 "step_count must NEVER render 0 for a real transition; got: " + *body);
  // One hook run must leave one message, so a second row for the same change fails the test.
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{1},
                "exactly one version-change row expected");
}

// Repeats the one-step upgrade but leaves the message alone: it pins down that stdout stays blank
// while the sentinel still moves forward.
SUITE_TEST(stop_hook_produces_no_stdout_on_mismatch) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  // Checked first, since a hook that failed early could also leave stdout blank.
  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); "
                 "got: " +
                     stdout_text);
  // Guards against a hook that is silent because it did nothing: the sentinel must have moved from
  // 1.10.9 to 1.10.10.
  const suite::Text sentinel{suite::require_sentinel(sandbox.path())};
  VOR_ASSERT(sentinel.contains("1.10.10"));
}

}  // namespace version_changelog
