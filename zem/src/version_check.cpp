#include "zem/version_check.hpp"

#include "zem/delivery.hpp"
#include "zem/delivery_record.hpp"
#include "zem/home_files.hpp"
#include "zem/obstacle_report.hpp"
#include "zem/sentinel.hpp"
#include "zem/version_lock.hpp"

namespace zem {

namespace {

// What a sentinel reading settles without writing: this version or a later one.
std::optional<VersionCheckOutcome> settled_by_reading(const SentinelReading& reading,
                                                      const SemVer& current) {
  if (reading.kind != SentinelReading::Kind::Valid) {
    return std::nullopt;
  }
  const auto order = compare_precedence(*reading.version, current);
  if (order == 0) {
    return VersionCheckOutcome::Unchanged;
  }
  if (order > 0) {
    return VersionCheckOutcome::Downgrade;
  }
  return std::nullopt;
}

}  // namespace

std::optional<VersionCheckOutcome> settled_without_lock(const std::filesystem::path& home,
                                                        const SemVer& current) {
  return settled_by_reading(read_sentinel(home), current);
}

VersionCheckOutcome check_version_change_under_lock(const VersionCheck& check,
                                                    Diagnostics& diagnostics) {
  RunBudget own_budget(kHookIdleBudget);
  RunBudget& budget = check.budget != nullptr ? *check.budget : own_budget;
  std::optional<VersionLock> held;
  try {
    held.emplace(VersionLock::acquire(check.home, check.lock_timeout, budget.end(kCommitReserve)));
  } catch (const VersionLockBusy& busy) {
    // The holder delivers, or a later turn does; a stopped holder costs each
    // run this one short wait.
    report_obstacle(check.home, Obstacle::HomeLock,
                    std::string(busy.what()) + "; the notice waits for a later Stop hook",
                    diagnostics);
    return VersionCheckOutcome::NoticeDeferred;
  }
  const VersionLock& lock = *held;
  obstacle_passed(lock.home(), Obstacle::HomeLock);
  // Another run may have recorded the version while this one waited.
  const SentinelReading reading = read_sentinel(lock.home());
  if (const auto settled = settled_by_reading(reading, check.current)) {
    return *settled;
  }
  remove_stale_staged_files(lock.home());

  if (reading.kind != SentinelReading::Kind::Valid) {
    if (reading.kind == SentinelReading::Kind::Malformed) {
      diagnostics.report(std::string(kSentinelFileName) + " " + reading.problem +
                         "; recording the current version as a first install");
    }
    // A delivery staged from a version no longer recorded can never be resumed.
    discard_staged_delivery(lock.home(), lock);
    write_sentinel(lock.home(), check.current, lock);
    return VersionCheckOutcome::FirstInstallRecorded;
  }

  return deliver_notice(check, lock, *reading.version, budget.end(kCommitReserve), diagnostics);
}

}  // namespace zem
