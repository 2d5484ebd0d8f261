// Emitting Stop hooks killed with SIGKILL at random moments: whatever the
// moment, the sentinel still parses, the spool is intact, and one clean run
// afterwards leaves exactly one notice.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "pending_upgrade.hpp"
#include "sandbox.hpp"
#include "seed.hpp"
#include "spool_readers.hpp"
#include "zem_launch.hpp"

namespace {

constexpr int kKillsWanted = 500;
// Runs that end before their kill do not count towards the 500, so the loop needs spare attempts;
// this cap makes it stop even when kills keep arriving too late.
constexpr int kMaxAttempts = 2000;
constexpr std::chrono::seconds kRunLimit{60};

suite::ZemLaunch hook_idle_in(const std::filesystem::path& home) {
  suite::ZemLaunch run;
  run.args = {"hook-idle"};
  run.home = home;
  // The paths stand for standard input, output and error, in that order. Both outputs are
  // discarded, so a run is judged by its exit status and by what it leaves in the home.
  run.streams = suite::ChildProcess::streams_of(
      {stress::stop_hook_input(home), suite::null_device(), suite::null_device()});
  return run;
}

// How long an undisturbed emitting run takes here: the median of a few.
std::chrono::microseconds emitting_run_time() {
  std::vector<std::chrono::microseconds> times;
  for (int sample = 0; sample < 5; ++sample) {
    // Each sample gets its own home, built before the clock starts, so neither set-up nor an
    // upgrade already handled by the previous sample distorts the time.
    const stress::PendingHome home;
    const auto start = std::chrono::steady_clock::now();
    const suite::ExitStatus end = suite::run_zem_within(hook_idle_in(home.path()), kRunLimit);
    times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start));
    VOR_ASSERT_MSG(end.code() == 0, "an undisturbed run failed: " + end.diagnostic());
  }
  std::sort(times.begin(), times.end());
  // Five sorted samples put the median at index 2, so a single slow start does not stretch the
  // first ceiling.
  return times[times.size() / 2];
}

}  // namespace

VOR_TEST("stress::sigkill_at_random_moments_loses_and_duplicates_nothing") {
  const std::uint64_t seed = stress::stress_seed();
  // The seed fixes the random fractions, not the exact delays: those also scale with the measured
  // run time and with how earlier attempts ended.
  std::mt19937_64 random(seed);
  const std::chrono::microseconds typical = emitting_run_time();
  // The kill moment is drawn below a ceiling that follows the runs: it shrinks
  // when a run ended before its kill and grows when the kill came first, so
  // the kills spread over the whole run, its last steps included.
  double ceiling_us = static_cast<double>(typical.count());
  int killed = 0;
  int between_enqueue_and_record = 0;
  int attempts = 0;
  for (; killed < kKillsWanted && attempts < kMaxAttempts; ++attempts) {
    const stress::PendingHome home;
    const std::string where = "attempt " + std::to_string(attempts) + stress::seed_note(seed);

    suite::ChildProcess child = suite::start_zem(hook_idle_in(home.path()));
    const auto delay = std::uniform_real_distribution<double>(0.0, ceiling_us)(random);
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(delay)));
    // The child may already have ended by now. Nothing checks that here; the exit status collected
    // next tells which came first.
    child.kill_group();
    const suite::ExitStatus end = suite::wait_for_zem(child, kRunLimit);
    if (end.signal() == SIGKILL) {
      ++killed;
      // The two factors balance at about 2.6 kills per early finish, since 1.02 to the power 2.6
      // roughly cancels 0.95. That is some 72% of attempts killed, or near 700 attempts for 500
      // kills.
      ceiling_us *= 1.02;
    } else {
      ceiling_us *= 0.95;
      VOR_ASSERT_MSG(end.code() == 0, where + ": " + end.diagnostic());
    }

    const std::optional<std::string> version = stress::sentinel_version(home.path());
    // An empty optional equals neither version, so a sentinel that does not parse fails here too.
    VOR_ASSERT_MSG(version == stress::kOldVersion || version == stress::kNewVersion,
                   where + ": the sentinel must hold the old or the new version; got " +
                       version.value_or("nothing parseable"));
    const std::string integrity = stress::spool_integrity(home.path());
    VOR_ASSERT_EQ(integrity, std::string("ok"), where + ": spool integrity");
    const std::int64_t rows = suite::spool_count(home.path(), stress::kPerch);
    // Zero is legitimate at this point, because the kill may have come before the notice was
    // stored.
    VOR_ASSERT_MSG(rows <= 1, where + ": " + std::to_string(rows) + " notices after one run");
    // The notice is stored but the old version is still recorded, the state in which the next run
    // could emit a second notice. The count is only printed; no minimum is asserted.
    if (rows == 1 && version == stress::kOldVersion) {
      ++between_enqueue_and_record;
    }

    // This run reuses the same home, so it has to recover from whatever the previous one left.
    // Requiring exactly one row afterwards catches both a lost notice and a duplicate.
    const suite::ExitStatus clean = suite::run_zem_within(hook_idle_in(home.path()), kRunLimit);
    VOR_ASSERT_MSG(clean.code() == 0, where + ": the clean run: " + clean.diagnostic());
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{1},
                  where + ": exactly one notice after the clean run");
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()),
                  std::optional<std::string>(stress::kNewVersion),
                  where + ": the clean run records the new version");
  }
  harness::print_line(std::to_string(killed) + " of " + std::to_string(attempts) +
                      " runs killed, " + std::to_string(between_enqueue_and_record) +
                      " of them between enqueue and record; an undisturbed run took " +
                      std::to_string(typical.count()) + " us");
  VOR_ASSERT_MSG(killed >= kKillsWanted,
                 "only " + std::to_string(killed) + " of " + std::to_string(attempts) +
                     " runs were killed before they ended" + stress::seed_note(seed));
}
