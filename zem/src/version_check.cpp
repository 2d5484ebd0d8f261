#include "zem/version_check.hpp"

#include "zem/delivery_record.hpp"
#include "zem/error.hpp"
#include "zem/notice.hpp"
#include "zem/perch.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/staged_file.hpp"
#include "zem/step_span.hpp"
#include "zem/version_lock.hpp"

namespace zem {

namespace {

std::optional<VersionCheckOutcome> settled_without_writing(const SentinelReading& reading,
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

// The staged record when it belongs to this very transition: from the
// version the sentinel records to the running one.
std::optional<DeliveryRecord> resumable(const std::filesystem::path& home, const SemVer& from,
                                        const SemVer& to, Diagnostics& diagnostics) {
  StagedDeliveryReading staged = read_staged_delivery(home);
  if (!staged.problem.empty()) {
    diagnostics.report(staged.problem + "; ignored");
  }
  // Versions compare by precedence here as everywhere: a rebuild that differs
  // only in build metadata is the same transition.
  if (staged.record && compare_precedence(staged.record->from, from) == 0 &&
      compare_precedence(staged.record->to, to) == 0) {
    return std::move(staged.record);
  }
  return std::nullopt;
}

}  // namespace

std::optional<VersionCheckOutcome> settled_without_lock(const std::filesystem::path& home,
                                                        const SemVer& current) {
  return settled_without_writing(read_sentinel(home), current);
}

VersionCheckOutcome check_version_change(const VersionCheck& check, Diagnostics& diagnostics) {
  if (const auto settled = settled_without_lock(check.home, check.current)) {
    return *settled;
  }
  return check_version_change_under_lock(check, diagnostics);
}

VersionCheckOutcome check_version_change_under_lock(const VersionCheck& check,
                                                    Diagnostics& diagnostics) {
  const VersionLock lock = VersionLock::acquire(check.home, check.lock_timeout);
  // Another run may have recorded the version while this one waited.
  const SentinelReading reading = read_sentinel(check.home);
  if (const auto settled = settled_without_writing(reading, check.current)) {
    return *settled;
  }
  remove_stale_staged_files(check.home);

  if (reading.kind != SentinelReading::Kind::Valid) {
    if (reading.kind == SentinelReading::Kind::Malformed) {
      diagnostics.report(std::string(kSentinelFileName) + " " + reading.problem +
                         "; recording the current version as a first install");
    }
    // A delivery staged from a version no longer recorded can never be resumed.
    discard_staged_delivery(check.home, lock);
    write_sentinel(check.home, check.current, lock);
    return VersionCheckOutcome::FirstInstallRecorded;
  }

  const SemVer& previous = *reading.version;
  const std::string transition = previous.to_string() + " -> " + check.current.to_string();
  std::optional<DeliveryRecord> record =
      resumable(check.home, previous, check.current, diagnostics);
  std::optional<Perch> perch;
  if (record) {
    // An earlier run staged this delivery and may have enqueued it: finish it
    // under its own key, in its own perch while that perch is there.
    perch = find_perch_named(check.home, record->perch, diagnostics);
  }
  if (!perch) {
    if (!check.session_id) {
      diagnostics.report("upgrade " + transition +
                         " pending; the Stop-hook input has no session_id, so the notice waits");
      return VersionCheckOutcome::NoticeDeferred;
    }
    perch = find_perch_for_session(check.home, *check.session_id, diagnostics);
    if (!perch) {
      diagnostics.report("upgrade " + transition +
                         " pending; no perch matches the Stop hook's session, so the notice waits");
      return VersionCheckOutcome::NoticeDeferred;
    }
    if (record) {
      // The staged perch is gone, and its spool with it: same delivery, new perch.
      record->perch = perch->name;
    } else {
      record = new_delivery(previous, check.current, perch->name);
    }
    // Everything that can keep the new version from being recorded fails
    // here, before the notice is enqueued.
    stage_delivery(check.home, *record, lock);
  }

  const VersionChange change{previous, check.current,
                             read_step_span(check.changelog, previous, check.current, diagnostics)};
  const SpoolMessage message{kVersionChangeSender, render_version_block(change),
                             record->delivery_key()};
  const EnqueueOutcome enqueued = enqueue_once(perch->directory / kSpoolFileName, message);
  put_staged_delivery_in_force(check.home, lock);
  return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                              : VersionCheckOutcome::NoticeAlreadyDelivered;
}

}  // namespace zem
