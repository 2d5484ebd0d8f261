#include "zem/version_check.hpp"

#include "zem/delivery_record.hpp"
#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/notice.hpp"
#include "zem/obstacle_report.hpp"
#include "zem/perch.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/step_span.hpp"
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
  InForce,    // its key is in its spool, or may be where nothing can tell: put it in force
  Resume,     // key certainly absent, its perch live, same transition: enqueue there
  Move,       // key certainly absent, same transition: to the calling session's live perch
  Supersede,  // key certainly absent, another transition: a new delivery replaces it
  Wait,       // its live perch's spool cannot be read: leave everything as it is
};

// The one run per home that holds the lock works through the delivery.
class Delivery {
 public:
  Delivery(const VersionCheck& check, const VersionLock& lock, SpoolDeadline spool_deadline,
           Diagnostics& diagnostics)
      : check_(check), lock_(lock), spool_deadline_(spool_deadline), diagnostics_(diagnostics) {}

  VersionCheckOutcome run(SemVer from) {
    std::optional<DeliveryRecord> record = staged_from(lock_.home(), from, diagnostics_);
    std::optional<Perch> target;
    bool resuming = false;  // in the staged perch, the record as it is
    if (record) {
      const bool same_transition = compare_precedence(record->to, check_.current) == 0;
      switch (settle(*record, same_transition)) {
        case Settlement::InForce: {
          obstacle_passed(lock_.home(), Obstacle::Spool);
          put_staged_delivery_in_force(lock_.home(), lock_);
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
          resuming = true;
          break;
        case Settlement::Move:
          break;
        case Settlement::Supersede:
          record.reset();  // one notice from the recorded version
          break;
        case Settlement::Wait:
          return VersionCheckOutcome::NoticeDeferred;
      }
    }
    const std::string transition = from.to_string() + " -> " + check_.current.to_string();
    if (!target) {
      target = caller_perch(transition, !still_live_);
      if (!target) {
        if (!still_live_) {
          return VersionCheckOutcome::NoticeDeferred;
        }
        // Refused too often, but no other live perch calls: try it again.
        target = Perch{record->perch, staged_perch_};
      }
      resuming = still_live_ && target->name == record->perch;
    }
    // Nothing is staged where the notice cannot go: a record names only a
    // perch whose spool could take it, and exists before it does.
    PreparedSpool spool = prepare_spool(target->directory / kSpoolFileName, spool_deadline_);
    if (!spool.ready()) {
      if (resuming) {
        refused(*record, spool.problem());
      } else {
        diagnostics_.report("upgrade " + transition + " pending; perch " + target->name + ": " +
                            spool.problem() + ", so the notice waits");
      }
      return VersionCheckOutcome::NoticeDeferred;
    }
    if (!resuming) {
      if (record) {
        // Its key is in no spool: the same delivery, in the live session's perch.
        move_delivery(*record, target->name, check_.session_id);
      } else {
        record = new_delivery(from, check_.current, target->name, check_.session_id);
      }
      record->zem_table = spool.has_zem_table();
      // Everything that can keep the new version from being recorded fails
      // here, before the notice is enqueued.
      stage_delivery(lock_.home(), *record, lock_);
    }

    const VersionChange change{
        from, check_.current, read_step_span(check_.changelog, from, check_.current, diagnostics_)};
    const SpoolMessage message{kNoticeSender, render_notice(change), record->delivery_key()};
    EnqueueOutcome enqueued{};
    try {
      enqueued = spool.enqueue_once(message, spool_deadline_);
    } catch (const SpoolBusy& busy) {
      spool_locked(*record);
      refused(*record, busy.what(), false);
      return VersionCheckOutcome::NoticeDeferred;
    } catch (const Error& error) {
      refused(*record, error.what());
      return VersionCheckOutcome::NoticeDeferred;
    }
    obstacle_passed(lock_.home(), Obstacle::Spool);
    put_staged_delivery_in_force(lock_.home(), lock_);
    return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                                : VersionCheckOutcome::NoticeAlreadyDelivered;
  }

 private:
  // Establishes whether the staged delivery's key is in its perch's spool;
  // only zem writes the key, and only under this lock, so the answer holds
  // until the lock is released.
  Settlement settle(DeliveryRecord& record, bool same_transition) {
    const KeyLookup lookup =
        look_up_record_key(check_.home, record, spool_deadline_, diagnostics_, &staged_perch_);
    const auto state = [&] {
      return perch_state(check_.home, record.perch, record.session, diagnostics_);
    };
    switch (lookup.presence) {
      case KeyPresence::Present:
        return Settlement::InForce;
      case KeyPresence::Vanished:
        // The spool existed before the record named it: it was removed since,
        // perhaps after the commit. Delivering again could repeat the notice.
        diagnostics_.report("perch " + record.perch + ": " + lookup.detail +
                            " with a delivery pending there, which may have been delivered;"
                            " it counts as delivered");
        return Settlement::InForce;
      case KeyPresence::Busy:
      case KeyPresence::Unknown:
        if (state() != PerchState::Live) {
          diagnostics_.report("perch " + record.perch + " has ended and " +
                              (lookup.presence == KeyPresence::Busy
                                   ? std::string("its spool stays locked")
                                   : "cannot be read: " + lookup.detail) +
                              "; the delivery pending there may have been delivered and counts "
                              "as delivered");
          return Settlement::InForce;
        }
        if (lookup.presence == KeyPresence::Busy) {
          spool_locked(record);
        } else {
          diagnostics_.report("a delivery to perch " + record.perch +
                              " is pending and cannot be settled: " + lookup.detail +
                              "; the notice waits");
        }
        return Settlement::Wait;
      case KeyPresence::Absent:
        break;
    }
    if (!same_transition) {
      return Settlement::Supersede;
    }
    if (state() != PerchState::Live) {
      return Settlement::Move;
    }
    if (record.refused < kRefusalsBeforeMove) {
      return Settlement::Resume;
    }
    still_live_ = true;
    return Settlement::Move;
  }

  // The calling session's live perch, if any; when none and `report`, one
  // line says why the notice waits.
  std::optional<Perch> caller_perch(const std::string& transition, bool report) {
    if (!check_.session_id) {
      if (report) {
        diagnostics_.report("upgrade " + transition +
                            " pending; the Stop-hook input has no session_id, so the notice waits");
      }
      return std::nullopt;
    }
    // Perch lookup finds live perches only.
    std::optional<Perch> perch =
        find_perch_for_session(check_.home, *check_.session_id, diagnostics_);
    if (!perch && report) {
      diagnostics_.report(
          "upgrade " + transition +
          " pending; no live perch matches the Stop hook's session, so the notice waits");
    }
    return perch;
  }

  // The live perch's spool could not take the notice though its key is not
  // there: counted in the record, so that a later run moves it.
  void refused(DeliveryRecord& record, const std::string& problem, bool report = true) {
    if (record.refused < kRefusalsBeforeMove) {
      ++record.refused;
      stage_delivery(lock_.home(), record, lock_);
    }
    if (report) {
      diagnostics_.report("perch " + record.perch + ": " + problem + "; the notice waits" +
                          (record.refused >= kRefusalsBeforeMove
                               ? ", for another session's live perch"
                               : std::string()));
    }
  }

  // The spool of `record`'s perch stayed locked for what was left of the
  // run's budget. The delivery stays staged, so the first Stop hook after the
  // spool is free delivers it.
  void spool_locked(const DeliveryRecord& record) {
    report_obstacle(lock_.home(), Obstacle::Spool,
                    "the spool of perch " + record.perch +
                        " is locked by another process; the notice waits for a later Stop hook",
                    diagnostics_);
  }

  const VersionCheck& check_;
  const VersionLock& lock_;
  SpoolDeadline spool_deadline_;
  Diagnostics& diagnostics_;
  std::filesystem::path staged_perch_;  // the staged perch's directory, links resolved
  bool still_live_ = false;             // a Move away from a live perch that kept refusing
};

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

  return Delivery(check, lock, budget.end(kCommitReserve), diagnostics).run(*reading.version);
}

}  // namespace zem
