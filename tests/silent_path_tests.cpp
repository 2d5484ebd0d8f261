// Stop-hook runs with nothing to report: the sentinel already names the
// current version, there is none yet, or it cannot be used. The run stays
// silent, enqueues nothing and leaves a sentinel naming the current version.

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
namespace {

using suite::contains;
using suite::is_blank;

// One unusable sentinel and the messages its pass of the malformed test uses.
struct MalformedSentinelCase {
  // Written to the sentinel as it stands, so it need not be valid JSON.
  std::string_view raw_sentinel;
  // The unusable value, which must never reach stdout.
  std::string_view garbage;
  // Both messages are prefixes or whole texts for one assertion each; this one has the captured
  // stdout appended to it, so it ends in "got: ".
  std::string_view no_stdout_message;
  std::string_view no_row_message;
  // Whether the rewritten sentinel must also have dropped the garbage.
  bool garbage_must_leave_sentinel;
};

// One whole frame (lock, sandbox, guard) per case: the lock is released
// between the two cases, never held across both.
void check_malformed_sentinel_case(const MalformedSentinelCase& scenario) {
  // The lock comes first because locals are destroyed in reverse order: the guard and the sandbox
  // are gone before another test can take the lock and set up its own environment.
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  // The raw writer is used here because the other tests' writer takes a version, which could not
  // express a broken sentinel.
  suite::write_raw_sentinel(sandbox.path(), scenario.raw_sentinel);

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text), std::string(scenario.no_stdout_message) + stdout_text);
  VOR_ASSERT_MSG(!contains(stdout_text, scenario.garbage),
                 "garbage string must NOT leak to stdout; got: " + stdout_text);
  // Empty stdout alone does not prove silence, because a version-change notice is delivered
  // through the spool. The row count has to be checked as well.
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{0},
                std::string(scenario.no_row_message));
  const std::optional<std::string> sentinel = suite::read_sentinel(sandbox.path());
  // This must precede the checks below, which dereference the optional.
  VOR_ASSERT_MSG(sentinel, "sentinel must be rewritten");
  VOR_ASSERT_MSG(contains(*sentinel, "1.10.10"),
                 "sentinel must be silently rewritten to current version; got: " + *sentinel);
  // The two cases differ here: the shell expansion must be gone from the rewritten sentinel, while
  // for the non-JSON text only the presence of the current version is checked.
  if (scenario.garbage_must_leave_sentinel) {
    VOR_ASSERT_MSG(!contains(*sentinel, scenario.garbage),
                   "rewritten sentinel must not retain garbage; got: " + *sentinel);
  }
}

}  // namespace

// Runs the hook with a perch and a changelog but deliberately no sentinel, which is what makes
// this a first install. The run must succeed without output or spool rows and must create the
// sentinel, so that a later run has a version to compare with.
SUITE_TEST(first_install_silent_writes_sentinel) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);
  // Both streams are decoded before the first assertion so that the failure messages below can
  // quote them together.
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  const std::string stderr_text = suite::lossy_text(output.stderr_bytes);

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic() +
                                              " stderr=" + stderr_text + " stdout=" + stdout_text);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "first-install must produce empty stdout (hotfix-260517-6om); got stdout: " +
                     stdout_text + " stderr: " + stderr_text);
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{0},
                "first-install must not enqueue version-change rows");
  const std::optional<std::string> sentinel = suite::read_sentinel(sandbox.path());
  VOR_ASSERT_MSG(sentinel, "sentinel must be created; perch dir exists? stderr=" + stderr_text +
                               " stdout=" + stdout_text);
  VOR_ASSERT_MSG(contains(*sentinel, "1.10.10"),
                 "sentinel must contain current version; got: " + *sentinel);
}

// Runs the hook with the sentinel and the version override both at 1.10.10, so there is no upgrade
// to report. Beyond silence, it requires the sentinel's text to stay exactly as it was.
SUITE_TEST(sentinel_equal_no_emit) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.10");
  // Captured before the hook runs; reading it later would compare the hook's result with itself.
  const std::string before = suite::require_sentinel(sandbox.path());

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "match must produce no stdout (hotfix-260517-6om); got: " + stdout_text);
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{0},
                "match must not enqueue a version-change row");
  const std::string after = suite::require_sentinel(sandbox.path());
  // The whole text is compared, not just the version, so a rewrite that names the same version but
  // changes any other character also fails.
  VOR_ASSERT_EQ(before, after, "sentinel must be unchanged");
}

SUITE_TEST(malformed_sentinel_treated_as_first_install) {
  // A JSON object whose version is a shell expansion, then no JSON at all.
  check_malformed_sentinel_case({
      .raw_sentinel = R"json({"version":"$(echo pwned)"})json",
      .garbage = "$(echo pwned)",
      .no_stdout_message = "malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: ",
      .no_row_message = "malformed sentinel must not enqueue a version-change row",
      .garbage_must_leave_sentinel = true,
  });
  // Here the entire file is the garbage, so the failure lies in parsing the JSON and not in the
  // version value, as it does in the case above.
  check_malformed_sentinel_case({
      .raw_sentinel = "not-json-at-all-just-garbage",
      .garbage = "not-json-at-all-just-garbage",
      .no_stdout_message =
          "malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: ",
      .no_row_message = "malformed JSON sentinel must not enqueue a version-change row",
      .garbage_must_leave_sentinel = false,
  });
}

}  // namespace version_changelog
