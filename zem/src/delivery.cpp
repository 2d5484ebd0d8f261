#include "zem/delivery.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zem/delivery_record.hpp"
#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/notice.hpp"
#include "zem/obstacle_report.hpp"
#include "zem/perch.hpp"
#include "zem/step_span.hpp"

namespace zem {

namespace {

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
  Delivery(const VersionCheck& check, const VersionLock& lock, SemVer from,
           SpoolDeadline spool_deadline, Diagnostics& diagnostics)
      : check_(check),
        lock_(lock),
        spool_deadline_(spool_deadline),
        diagnostics_(diagnostics),
        from_(std::move(from)) {}

  VersionCheckOutcome run() {
    if (const auto settled = settle_staged()) {
      return *settled;
    }
    if (!choose_target()) {
      return VersionCheckOutcome::NoticeDeferred;
    }
    // Nothing is staged where the notice cannot go: a record names only a
    // perch whose spool could take it, and exists before it does.
    PreparedSpool spool = prepare_spool(target_->directory / kSpoolFileName, spool_deadline_);
    if (!spool.ready()) {
      spool_not_ready(spool.problem());
      return VersionCheckOutcome::NoticeDeferred;
    }
    if (!resuming_) {
      stage(spool.has_zem_table());
    }
    return enqueue(spool);
  }

 private:
  // Settles a staged delivery of this history (settle() below says how); an
  // outcome when that ends the run.
  std::optional<VersionCheckOutcome> settle_staged() {
    record_ = staged_from(lock_.home(), from_, diagnostics_);
    if (!record_) {
      return std::nullopt;
    }
    const bool same_transition = compare_precedence(record_->to, check_.current) == 0;
    switch (settle(*record_, same_transition)) {
      case Settlement::InForce:
        return staged_put_in_force();
      case Settlement::Resume:
        target_ = Perch{record_->perch, staged_perch_};
        resuming_ = true;
        break;
      case Settlement::Move:
        break;
      case Settlement::Supersede:
        record_.reset();  // one notice from the recorded version
        break;
      case Settlement::Wait:
        return VersionCheckOutcome::NoticeDeferred;
    }
    return std::nullopt;
  }

  // The staged delivery is in force; an outcome unless a newer release
  // came after it.
  std::optional<VersionCheckOutcome> staged_put_in_force() {
    put_in_force();
    const auto order = compare_precedence(record_->to, check_.current);
    if (order == 0) {
      return VersionCheckOutcome::NoticeAlreadyDelivered;
    }
    if (order > 0) {
      return VersionCheckOutcome::Downgrade;  // the sentinel keeps the later version
    }
    // The newer release's own transition starts from the version just put
    // in force, which must be on disk before a new record can take the
    // staged name.
    flush_home(lock_.home());
    from_ = record_->to;
    record_.reset();
    return std::nullopt;
  }

  // The perch the notice goes to, unless settling chose it: the calling
  // session's live perch. False when there is none.
  bool choose_target() {
    if (target_) {
      return true;
    }
    target_ = caller_perch(!still_live_);
    if (!target_) {
      if (!still_live_) {
        return false;
      }
      // Refused too often, but no other live perch calls: try it again.
      target_ = Perch{record_->perch, staged_perch_};
    }
    resuming_ = still_live_ && target_->name == record_->perch;
    return true;
  }

  void spool_not_ready(const std::string& problem) {
    if (resuming_) {
      refused(*record_, problem);
    } else {
      diagnostics_.report("upgrade " + transition() + " pending; perch " + target_->name + ": " +
                          problem + ", so the notice waits");
    }
  }

  // The record of the delivery to the target, on disk before the notice is
  // enqueued: everything that can keep the new version from being recorded
  // fails here.
  void stage(bool zem_table) {
    if (record_) {
      // Its key is in no spool: the same delivery, in the live session's perch.
      move_delivery(*record_, target_->name, check_.session_id);
    } else {
      record_ = new_delivery(from_, check_.current, target_->name, check_.session_id);
    }
    record_->zem_table = zem_table;
    stage_delivery(lock_.home(), *record_, lock_);
  }

  // Enqueues the notice under the record's key and puts the delivery in
  // force; a spool that refuses it is counted in the record.
  VersionCheckOutcome enqueue(PreparedSpool& spool) {
    const VersionChange change{
        from_, check_.current,
        read_step_span(check_.changelog, from_, check_.current, diagnostics_)};
    const SpoolMessage message{kNoticeSender, render_notice(change), record_->delivery_key()};
    EnqueueOutcome enqueued{};
    try {
      enqueued = spool.enqueue_once(message, spool_deadline_);
    } catch (const SpoolBusy& busy) {
      spool_locked(*record_);
      refused(*record_, busy.what(), false);
      return VersionCheckOutcome::NoticeDeferred;
    } catch (const Error& error) {
      refused(*record_, error.what());
      return VersionCheckOutcome::NoticeDeferred;
    }
    put_in_force();
    return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                                : VersionCheckOutcome::NoticeAlreadyDelivered;
  }

  // The staged record becomes the sentinel: the delivery is done.
  void put_in_force() {
    obstacle_passed(lock_.home(), Obstacle::Spool);
    put_staged_delivery_in_force(lock_.home(), lock_);
  }

  std::string transition() const { return from_.to_string() + " -> " + check_.current.to_string(); }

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
  std::optional<Perch> caller_perch(bool report) {
    if (!check_.session_id) {
      if (report) {
        diagnostics_.report("upgrade " + transition() +
                            " pending; the Stop-hook input has no session_id, so the notice waits");
      }
      return std::nullopt;
    }
    // Perch lookup finds live perches only.
    std::optional<Perch> perch =
        find_perch_for_session(check_.home, *check_.session_id, diagnostics_);
    if (!perch && report) {
      diagnostics_.report(
          "upgrade " + transition() +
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
  SemVer from_;                           // the version recorded, or the one put in force
  std::optional<DeliveryRecord> record_;  // the staged delivery this run carries on, if any
  std::optional<Perch> target_;
  bool resuming_ = false;               // in the staged perch, the record as it is
  std::filesystem::path staged_perch_;  // the staged perch's directory, links resolved
  bool still_live_ = false;             // a Move away from a live perch that kept refusing
};

}  // namespace

VersionCheckOutcome deliver_notice(const VersionCheck& check, const VersionLock& lock,
                                   const SemVer& from, SpoolDeadline spool_deadline,
                                   Diagnostics& diagnostics) {
  return Delivery(check, lock, from, spool_deadline, diagnostics).run();
}

}  // namespace zem
