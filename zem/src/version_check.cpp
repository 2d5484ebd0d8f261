#include "zem/version_check.hpp"

#include "zem/delivery_record.hpp"
#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/notice.hpp"
#include "zem/perch.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/spool_backoff.hpp"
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

// The staged record when it belongs to this history: from the version the
// sentinel records to a later one. Any other record is superseded by the
// next staging.
std::optional<DeliveryRecord> staged_from(const platform::Directory& home, const SemVer& from,
                                          Diagnostics& diagnostics) {
  StagedDeliveryReading staged = read_staged_delivery(home);
  if (!staged.problem.empty()) {
    diagnostics.report(staged.problem + "; ignored");
  }
  // Versions compare by precedence here as everywhere: a rebuild that differs
  // only in build metadata is the same transition.
  if (staged.record && compare_precedence(staged.record->from, from) == 0 &&
      compare_precedence(staged.record->to, from) > 0) {
    return std::move(staged.record);
  }
  return std::nullopt;
}

// What a run under the lock does with a staged delivery.
enum class Settlement {
  Delivered,  // its key is in its spool: put it in force
  Resume,     // key absent, its perch still live, same transition: enqueue there
  Replace,    // key certainly absent: move it (same transition) or supersede it
  Wait,       // cannot know (spool locked or unreadable): leave everything as it is
};

// The one run per home that holds the lock works through the delivery.
class Delivery {
 public:
  Delivery(const VersionCheck& check, const VersionLock& lock, Diagnostics& diagnostics)
      : check_(check), lock_(lock), diagnostics_(diagnostics) {}

  VersionCheckOutcome run(SemVer from) {
    std::optional<DeliveryRecord> record = staged_from(lock_.home(), from, diagnostics_);
    std::optional<Perch> target;
    if (record) {
      const bool same_transition = compare_precedence(record->to, check_.current) == 0;
      switch (settle(*record, same_transition)) {
        case Settlement::Delivered: {
          put_staged_delivery_in_force(lock_.home(), lock_);
          end_spool_backoff(lock_.home(), lock_);
          const auto order = compare_precedence(record->to, check_.current);
          if (order == 0) {
            return VersionCheckOutcome::NoticeAlreadyDelivered;
          }
          if (order > 0) {
            return VersionCheckOutcome::Downgrade;  // the sentinel keeps the later version
          }
          // A newer release came after that delivery: its own transition
          // starts from the version just put in force, which must be on disk
          // before a new record can take the staged name.
          flush_home(lock_.home());
          from = record->to;
          record.reset();
          break;
        }
        case Settlement::Resume:
          target = Perch{record->perch, staged_perch_};
          break;
        case Settlement::Replace:
          if (!same_transition) {
            record.reset();  // superseded: one notice from the recorded version
          }
          break;
        case Settlement::Wait:
          return VersionCheckOutcome::NoticeDeferred;
      }
    }
    const std::string transition = from.to_string() + " -> " + check_.current.to_string();
    if (!target) {
      if (!check_.session_id) {
        diagnostics_.report("upgrade " + transition +
                            " pending; the Stop-hook input has no session_id, so the notice waits");
        return VersionCheckOutcome::NoticeDeferred;
      }
      target = find_perch_for_session(check_.home, *check_.session_id, diagnostics_);
      if (!target) {
        diagnostics_.report(
            "upgrade " + transition +
            " pending; no perch matches the Stop hook's session, so the notice waits");
        return VersionCheckOutcome::NoticeDeferred;
      }
      if (record) {
        // Its key is in no spool: the same delivery, in the live session's perch.
        move_delivery(*record, target->name, check_.session_id);
      } else {
        record = new_delivery(from, check_.current, target->name, check_.session_id);
      }
      // Everything that can keep the new version from being recorded fails
      // here, before the notice is enqueued.
      stage_delivery(lock_.home(), *record, lock_);
    }

    const VersionChange change{
        from, check_.current, read_step_span(check_.changelog, from, check_.current, diagnostics_)};
    const SpoolMessage message{kNoticeSender, render_notice(change), record->delivery_key()};
    EnqueueOutcome enqueued{};
    const bool brief = backoff_checked_ && backoff_active_;
    try {
      enqueued = enqueue_once(target->directory / kSpoolFileName, message,
                              brief ? kSpoolBriefWait : kSpoolBusyTimeout);
    } catch (const SpoolBusy&) {
      spool_locked(*record, brief);
      return VersionCheckOutcome::NoticeDeferred;
    }
    put_staged_delivery_in_force(lock_.home(), lock_);
    if (backoff_checked_) {
      end_spool_backoff(lock_.home(), lock_);
    }
    return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                                : VersionCheckOutcome::NoticeAlreadyDelivered;
  }

 private:
  // Establishes whether the staged delivery's key is in its perch's spool;
  // only zem writes the key, and only under this lock, so the answer holds
  // until the lock is released.
  Settlement settle(const DeliveryRecord& record, bool same_transition) {
    backoff_checked_ = true;
    backoff_active_ = spool_backoff_active(lock_.home(), record);
    const PerchPlace place = locate_perch(check_.home, record.perch, diagnostics_);
    KeyLookup lookup;
    switch (place.kind) {
      case PerchPlace::Kind::Missing:
        lookup.presence = KeyPresence::Absent;
        break;
      case PerchPlace::Kind::Refused:
        lookup.detail = "its perch is reached through a link zem does not follow here";
        break;
      case PerchPlace::Kind::Found:
        staged_perch_ = place.directory;
        lookup = look_up_delivery_key(place.directory / kSpoolFileName, record.delivery_key(),
                                      backoff_active_ ? kSpoolBriefWait : kSpoolBusyTimeout);
        break;
    }
    switch (lookup.presence) {
      case KeyPresence::Present:
        return Settlement::Delivered;
      case KeyPresence::Busy:
        spool_locked(record, backoff_active_);
        return Settlement::Wait;
      case KeyPresence::Unknown:
        diagnostics_.report("a delivery to perch " + record.perch +
                            " is pending and cannot be settled: " + lookup.detail +
                            "; the notice waits");
        return Settlement::Wait;
      case KeyPresence::Absent:
        break;
    }
    if (!same_transition) {
      return Settlement::Replace;
    }
    if (!lookup.detail.empty()) {
      diagnostics_.report("perch " + record.perch + ": " + lookup.detail +
                          "; the pending notice goes to the calling session's perch");
      return Settlement::Replace;
    }
    return perch_state(check_.home, record.perch, record.session, diagnostics_) == PerchState::Live
               ? Settlement::Resume
               : Settlement::Replace;
  }

  // The spool of `record`'s perch stayed locked. After a full wait, later
  // runs only try briefly for a while; one line either way.
  void spool_locked(const DeliveryRecord& record, bool brief) {
    if (brief) {
      diagnostics_.report("the spool of perch " + record.perch +
                          " is still locked by another process; the notice waits");
      return;
    }
    start_spool_backoff(lock_.home(), record, lock_, diagnostics_);
    diagnostics_.report("the spool of perch " + record.perch + " stayed locked for " +
                        std::to_string(kSpoolBusyTimeout.count()) +
                        " ms; the notice waits, and Stop hooks in the next " +
                        std::to_string(kSpoolBackoffWindow.count()) +
                        " minutes only try it briefly");
  }

  const VersionCheck& check_;
  const VersionLock& lock_;
  Diagnostics& diagnostics_;
  std::filesystem::path staged_perch_;  // the staged perch's directory, links resolved
  bool backoff_checked_ = false;
  bool backoff_active_ = false;
};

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
  const SentinelReading reading = read_sentinel(lock.home());
  if (const auto settled = settled_without_writing(reading, check.current)) {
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

  return Delivery(check, lock, diagnostics).run(*reading.version);
}

}  // namespace zem
