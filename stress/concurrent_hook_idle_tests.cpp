// Many Stop hooks at once on one home with one pending upgrade: the notice is
// delivered exactly once and every run stays a well-behaved Stop hook.
#include <chrono>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "text.hpp"
#include "zem_launch.hpp"
#include "zem_process.hpp"

namespace {

// Fifty rounds of 32 runs start 1600 processes in all; each round is a fresh chance for the runs
// to collide.
constexpr int kRounds = 50;
constexpr int kRunsAtOnce = 32;
// Applies to each wait separately, counted from when the waiting loop reaches that run, not from
// its start.
constexpr std::chrono::seconds kRunLimit{60};

}  // namespace

VOR_TEST("stress::concurrent_hook_idle_delivers_one_notice") {
  for (int round = 0; round < kRounds; ++round) {
    // Each round needs its own home: once a notice is delivered the sentinel holds the new
    // version, and later runs would have nothing left to compete for.
    const stress::PendingHome home;
    const suite::Sandbox outputs;

    std::vector<suite::ChildProcess> children;
    // Start every run before waiting for one; a wait in this loop would run them one after
    // another.
    for (int index = 0; index < kRunsAtOnce; ++index) {
      suite::ZemLaunch run;
      run.args = {"hook-idle"};
      run.home = home.path();
      // All runs read the same hook input, but each writes to its own files, so that a failure can
      // be traced to one run.
      run.streams =
          suite::ChildProcess::streams_of({stress::stop_hook_input(home.path()),
                                           outputs.path() / ("stdout-" + std::to_string(index)),
                                           outputs.path() / ("stderr-" + std::to_string(index))});
      children.push_back(suite::start_zem(run));
    }
    for (int index = 0; index < kRunsAtOnce; ++index) {
      const suite::ExitStatus end =
          suite::wait_for_zem(children[static_cast<std::size_t>(index)], kRunLimit);
      const std::string where = "round " + std::to_string(round) + ", run " + std::to_string(index);
      const std::string stderr_text = suite::lossy_text(
          suite::read_whole_file(outputs.path() / ("stderr-" + std::to_string(index)))
              .value_or(""));
      VOR_ASSERT_MSG(end.code() == 0, where + ": " + end.diagnostic() + "; stderr=" + stderr_text);
      // Diagnostics are tolerated on stderr, so only the form of its lines is checked, while
      // stdout must be blank.
      VOR_ASSERT_MSG(stress::all_lines_are_diagnostics(stderr_text),
                     where + ": stderr holds something else than diagnostics: " + stderr_text);
      const std::string stdout_text = suite::lossy_text(
          suite::read_whole_file(outputs.path() / ("stdout-" + std::to_string(index)))
              .value_or(""));
      VOR_ASSERT_MSG(suite::trim_white_space(stdout_text).empty(),
                     where + ": a Stop hook must write nothing to stdout; got: " + stdout_text);
    }
    // Counted only after all 32 runs have ended, so a late second delivery shows as 2 and a lost
    // one as 0.
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{1},
                  "round " + std::to_string(round) + ": one notice for one upgrade");
    // The count alone would not show that the upgrade was recorded; a sentinel without a readable
    // version fails here too.
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()),
                  std::optional<std::string>(stress::kNewVersion),
                  "round " + std::to_string(round) + ": the sentinel records the new version");
  }
}
