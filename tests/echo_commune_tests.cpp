// Where the version-change message goes and what the Stop hook does after it:
// the message lands in the calling perch's own spool, and a run that emitted
// it returns before it could spawn the echo commune.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

namespace fs = std::filesystem;

// The error_code overload reports failure without throwing: a path that cannot be examined counts
// as absent.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

using suite::contains;
using suite::is_blank;
using suite::to_lower_ascii;

// Sets up a version mismatch together with a live perch and its psyche sibling, then checks that
// one hook run delivers the message, leaves no .more-done marker and updates the sentinel.
SUITE_TEST(echo_commune_does_not_spawn_when_version_block_fires) {
  // Locals are destroyed in reverse order: the guard goes first, then the sandbox, and the lock is
  // released last, so this order of declaration matters.
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_live_perch(sandbox.path(), "test-live");
  suite::make_psyche_sibling(sandbox.path(), "test-live");
  suite::write_changelog(sandbox.path());
  // The sentinel holds 1.10.9 while the guard is given 1.10.10; this difference is what makes the
  // message due.
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::LIVE_SESSION_INPUT);

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
  const std::string stdout_text = suite::lossy_text(output.stdout_bytes);
  VOR_ASSERT_MSG(is_blank(stdout_text),
                 "Stop hook must produce no stdout (hotfix-260517-6om); got: " + stdout_text);
  const std::optional<std::string> body = suite::latest_spool_body(sandbox.path(), "test-live");
  VOR_ASSERT_MSG(body,
                 "expected version-change message in spool (mismatch present + perch resolved + "
                 "sentinel mismatched)");
  VOR_ASSERT_MSG(contains(*body, "<vor-version-changelog>"), "got: " + *body);

  const fs::path brevan = sandbox.path() / "brevan";
  const fs::path psyche_marker = brevan / "test-live-psyche" / ".more-done";
  VOR_ASSERT_MSG(!path_exists(psyche_marker),
                 ".more-done was created at " + psyche_marker.string() +
                     " \u2014 version-block emission should have early-returned BEFORE "
                     "spawn_echo_commune_if_live (REVIEW-FIX #2 broken)");
  // Any perch directory may be where a spawned commune leaves its marker.
  std::error_code error;
  // A directory that cannot be opened yields the end iterator, and an increment that fails sets
  // error, so the walk stops without throwing.
  for (fs::directory_iterator entries(brevan, error), end; !error && entries != end;
       entries.increment(error)) {
    // Kept apart from error, which the loop condition reads: an entry whose kind cannot be told is
    // skipped without ending the walk.
    std::error_code kind_error;
    if (!fs::is_directory(entries->path(), kind_error)) {
      continue;
    }
    const fs::path marker = entries->path() / ".more-done";
    VOR_ASSERT_MSG(!path_exists(marker), ".more-done found at " + marker.string() +
                                             " \u2014 early-return on Emitted is broken");
  }

  const std::optional<std::string> sentinel = suite::read_sentinel(sandbox.path());
  VOR_ASSERT_MSG(sentinel, "sentinel must exist");
  // The old version 1.10.9 does not contain the text 1.10.10, so finding it shows that the
  // sentinel changed during the run.
  VOR_ASSERT_MSG(
      contains(*sentinel, "1.10.10"),
      "sentinel must be rewritten to NEW version on the mismatch path; got: " + *sentinel);
}

// Here no psyche sibling is made and the input is SESSION_INPUT; the message has to land in the
// spool under test-zem.
SUITE_TEST(zem_message_lands_on_self_perch_spool) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::make_perch(sandbox.path(), "test-zem");
  suite::write_changelog(sandbox.path());
  suite::write_sentinel(sandbox.path(), "1.10.9");

  const suite::CliOutput output =
      suite::run_hook_idle_command(sandbox.path(), suite::SESSION_INPUT);

  VOR_ASSERT(output.status.success());
  const fs::path spool = sandbox.path() / "brevan" / "test-zem" / "spool.db";
  // Checked before the body is read, so a spool that was never created fails with its own message
  // and not as a missing entry.
  VOR_ASSERT_MSG(path_exists(spool), "spool DB must exist at " + spool.string() +
                                         " (transport regression \u2014 hotfix-260517-6om)");
  const std::optional<std::string> body = suite::latest_spool_body(sandbox.path(), "test-zem");
  VOR_ASSERT_MSG(body, "version-change message must be in spool");
  // Both versions are looked for inside their tags, so a message that swapped old and new would
  // fail.
  for (const std::string_view fragment :
       {"<vor-version-changelog>", "<old>1.10.9</old>", "<new>1.10.10</new>"}) {
    VOR_ASSERT_MSG(contains(*body, fragment), "got: " + *body);
  }
  // Whatever the letter case of its tag, an init-signoff envelope is the wrong message.
  VOR_ASSERT_MSG(!contains(to_lower_ascii(*body), R"(<event type="init_signoff")"),
                 "version-change body must not match INIT_SIGNOFF envelope shape: " + *body);
}

}  // namespace version_changelog
