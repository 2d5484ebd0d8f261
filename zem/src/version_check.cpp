#include "zem/version_check.hpp"

#include <future>

#include "zem/error.hpp"
#include "zem/notice.hpp"
#include "zem/perch.hpp"
#include "zem/spool.hpp"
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

}  // namespace

std::string delivery_key(const SemVer& from, const SemVer& to, const FileIdentity& sentinel) {
  return from.to_string() + "->" + to.to_string() + "@sentinel:" + std::to_string(sentinel.inode) +
         ":" + std::to_string(sentinel.change_seconds) + "." +
         std::to_string(sentinel.change_nanoseconds);
}

VersionCheckOutcome check_version_change(const VersionCheck& check, Diagnostics& diagnostics) {
  // A first look without the lock: the everyday case, an unchanged version,
  // takes no lock and writes nothing.
  if (const auto settled = settled_without_writing(read_sentinel(check.home), check.current)) {
    return *settled;
  }

  const VersionLock lock = VersionLock::acquire(check.home, check.lock_timeout);
  // Another run may have recorded the version while this one waited.
  const SentinelReading reading = read_sentinel(check.home);
  if (const auto settled = settled_without_writing(reading, check.current)) {
    return *settled;
  }

  if (reading.kind != SentinelReading::Kind::Valid) {
    if (reading.kind == SentinelReading::Kind::Malformed) {
      diagnostics.report(std::string(kSentinelFileName) + " " + reading.problem +
                         "; recording the current version as a first install");
    }
    write_sentinel(check.home, check.current, lock);
    return VersionCheckOutcome::FirstInstallRecorded;
  }

  const SemVer& previous = *reading.version;
  const std::string transition = previous.to_string() + " -> " + check.current.to_string();
  if (!check.session_id) {
    diagnostics.report("upgrade " + transition +
                       " pending; the Stop-hook input has no session_id, so the notice waits");
    return VersionCheckOutcome::NoticeDeferred;
  }
  const auto perch = find_perch_for_session(check.home, *check.session_id, diagnostics);
  if (!perch) {
    diagnostics.report("upgrade " + transition +
                       " pending; no perch matches the Stop hook's session, so the notice waits");
    return VersionCheckOutcome::NoticeDeferred;
  }

  const VersionChange change{previous, check.current,
                             read_step_span(check.changelog, previous, check.current, diagnostics)};
  const SpoolMessage message{kVersionChangeSender, render_version_block(change),
                             delivery_key(previous, check.current, reading.identity)};
  // The next sentinel is written and flushed while the spool commits, so the
  // two waits for the disk overlap; it takes effect only once the notice is in.
  auto staging = std::async(std::launch::async | std::launch::deferred, [&check, &lock] {
    return StagedSentinel::stage(check.home, check.current, lock);
  });
  const EnqueueOutcome enqueued = enqueue_once(perch->directory / kSpoolFileName, message);
  if (check.after_enqueue) {
    check.after_enqueue();
  }
  staging.get().commit();
  return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                              : VersionCheckOutcome::NoticeAlreadyDelivered;
}

}  // namespace zem
