// What zem does when the version it runs as differs from the one recorded in
// the sentinel: deliver the version-change notice once per home and record
// the new version.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zem/diagnostics.hpp"
#include "zem/run_budget.hpp"
#include "zem/semver.hpp"
#include "zem/version_lock.hpp"

namespace zem {

enum class VersionCheckOutcome {
  Unchanged,               // the sentinel already records this version
  Downgrade,               // the sentinel records a later version; left as it is
  FirstInstallRecorded,    // no usable sentinel: the current version was recorded
  NoticeDeferred,          // upgrade pending, no perch to deliver to or its spool locked
  NoticeEmitted,           // notice enqueued and the new version recorded
  NoticeAlreadyDelivered,  // an earlier, interrupted run had enqueued it; now recorded
};

struct VersionCheck {
  std::filesystem::path home;  // resolved (product_home)
  std::optional<std::filesystem::path> changelog;
  SemVer current;
  std::optional<std::string> session_id;
  // The longest wait for another run's lock, from its first refusal.
  std::chrono::milliseconds lock_timeout = kHomeLockShare;
  // Every wait (the lock, the spools) ends by this budget's end less the
  // commit's reserve; without one, the run's own, from the first wait.
  RunBudget* budget = nullptr;
};

// The look without the lock, which settles the everyday case: the sentinel
// under `home`, read through the path as it is given (only its own name must
// not be a link), records this version (Unchanged) or a later one
// (Downgrade). Nothing when the lock must be taken. Takes no lock and
// writes nothing; throws Error as read_sentinel does.
std::optional<VersionCheckOutcome> settled_without_lock(const std::filesystem::path& home,
                                                        const SemVer& current);

// Takes the version lock, compares again and records a first install, or
// hands an upgrade to the delivery (delivery.hpp): it settles a staged
// delivery by its key (put in force when it is or may be in a spool,
// resumed, moved to the calling session's live perch, or superseded),
// checks the target spool, stages, enqueues and records, in that order, so
// that the home gets one notice per transition whichever runs, sessions and
// crashes take part (see delivery_record.hpp). A lock or a spool that stays taken until the budget
// says so defers the notice, with one line per episode (obstacle_report.hpp).
// Reads no changelog or perch unless an upgrade is pending. Throws Error when a step
// fails; the sentinel is then not advanced, so the notice is not lost.
// Call it once settled_without_lock has not settled the check.
VersionCheckOutcome check_version_change_under_lock(const VersionCheck& check,
                                                    Diagnostics& diagnostics);

}  // namespace zem
