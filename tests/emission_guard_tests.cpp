// A version transition is pending, yet one guard holds the emission back: no
// perch for the session, an active Stop hook, or the echo-commune variable.
// Each run stays silent, enqueues nothing and leaves the sentinel untouched.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "check_helpers.hpp"
#include "cli_command.hpp"
#include "env_guard.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "test_groups.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace version_changelog {

namespace fs = std::filesystem;
using suite::is_blank;

// The changelog and an older sentinel are in place but no perch is made, so the missing perch is
// what has to stop the message.
SUITE_TEST(no_perch_skips_emission) {
  // The lock is taken before the guard changes the environment and outlives it, because locals are
  // destroyed in reverse order.
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");
  // Read back after writing, so the later comparison is between two reads of the same file. It
  // compares whole texts: a rewrite that only changed the spacing would be noticed too.
  const std::string snapshot = suite::require_sentinel(sandbox.path());

  const suite::CliOutput output = suite::run_hook_idle_command(sandbox.path(), suite::EMPTY_INPUT);

  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text), "no-perch must produce no stdout; got: " + stdout_text);
  // zem may create directories under brevan; none of their spools may hold a
  // version-change row. An unlistable brevan (it need not exist) ends the scan.
  const fs::path brevan = sandbox.path() / "brevan";
  std::error_code error;
  // The directories are not known in advance, so each one found is counted. Errors stop the walk
  // without throwing.
  for (fs::directory_iterator entries(brevan, error), end; !error && entries != end;
       entries.increment(error)) {
    const fs::path perch_dir = brevan / entries->path().filename();
    std::error_code kind_error;
    // A plain file cannot hold a spool, and one directly under brevan is allowed.
    if (!fs::is_directory(perch_dir, kind_error)) {
      continue;
    }
    // The directory name serves as the perch name for the count; it is made printable because it
    // may also end up in a failure message.
    const std::string perch_name = suite::lossy_text(perch_dir.filename().string());
    VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), perch_name), std::int64_t{0},
                  "no-perch case must not create any version-change spool row (found one at " +
                      suite::lossy_text(perch_dir.string()) + ")");
  }
  // A sentinel moved to 1.10.10 here would lose the notice: a later run that does have a perch
  // would see equal versions and stay silent.
  const std::string after = suite::require_sentinel(sandbox.path());
  VOR_ASSERT_EQ(snapshot, after, "sentinel must be unchanged when perch absent");
}

// Here a perch exists and the versions differ, so the flag in the hook's input is the one thing
// that should hold the message back.
SUITE_TEST(stop_hook_active_skips_emission) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");
  // Taken before the run as the reference for the final comparison.
  const std::string snapshot = suite::require_sentinel(sandbox.path());

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::ACTIVE_STOP_HOOK_INPUT);

  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "stop_hook_active must produce no stdout; got: " + stdout_text);
  // Silence on stdout alone would not prove the guard worked, since the message normally goes to
  // the spool; the count has to be zero as well.
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{0},
                "stop_hook_active must short-circuit before spool enqueue (Pitfall 4)");
  const std::string after = suite::require_sentinel(sandbox.path());
  VOR_ASSERT_EQ(snapshot, after, "sentinel must be unchanged");
}

// The same pending change with a perch and ordinary session input, so that the environment
// variable is the only guard in play.
SUITE_TEST(zem_echo_commune_guard_skips_emission) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");
  const std::string snapshot = suite::require_sentinel(sandbox.path());

  // Set after the builder removed it, so the child does see it.
  suite::CliCommand command = suite::hook_idle_command(sandbox.path());
  // The command is put together by hand because it needs one more variable than the usual hook
  // run. The value goes to this command alone, not to the suite's own environment.
  command.set_env("ZEM_ECHO_COMMUNE", "1");
  // Ordinary input without the active-hook case, so silence cannot be credited to the other guard.
  command.set_stdin(std::string(suite::SESSION_INPUT));
  const suite::CliOutput output = suite::run_or_fail(command, "zem hook-idle subprocess");

  VOR_ASSERT(output.status.success());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text), "guard must produce no stdout; got: " + stdout_text);
  // Checked apart from the sentinel: a run could keep quiet and still enqueue, or enqueue nothing
  // and still record the version.
  VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), "test-zem"), std::int64_t{0},
                "guard must skip spool enqueue");
  const std::string after = suite::require_sentinel(sandbox.path());
  VOR_ASSERT_EQ(snapshot, after,
                "guard runs BEFORE mismatch check + sentinel write \u2014 sentinel must be "
                "unchanged");
}

}  // namespace version_changelog
