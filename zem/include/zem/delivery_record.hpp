// The staged delivery: the next sentinel, written and flushed at a fixed name
// in the home before the notice is enqueued. It names the transition, the
// delivery's random generation (the spool's delivery key) and the perch
// chosen for it, so that whichever run comes next, from any session, finishes
// that same delivery instead of starting another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "zem/diagnostics.hpp"
#include "zem/home_files.hpp"
#include "zem/semver.hpp"
#include "zem/spool.hpp"
#include "zem/version_lock.hpp"

namespace zem {

struct DeliveryRecord {
  SemVer from;
  SemVer to;
  std::string generation;  // 32 lower-case hex digits, random per delivery
  std::string perch;       // a valid perch name
  // The session the perch served when the delivery was staged there, so that
  // a perch whose session has ended is told from a live one. Records of older
  // zem builds, and sessions too long to record, have none.
  std::optional<std::string> session = std::nullopt;
  // How many runs found this perch live but its spool unable to take the
  // notice while the key was certainly not in it; after kRefusalsBeforeMove
  // the delivery moves to the calling session's perch.
  unsigned refused = 0;
  // The perch's spool had zem's table when the record was staged there (it is
  // made before, unless the spool was locked then): a spool without it later
  // was made afresh or replaced since, perhaps after the commit.
  bool zem_table = false;

  // The spool's key for this delivery: it names the transition and the
  // generation, nothing of the files' metadata.
  std::string delivery_key() const;

  // The record as the next sentinel: "version" first and written exactly as
  // {"version":"<to>", so every reader of a sentinel reads it as one.
  std::string bytes() const;
};

// The longest session id a record carries; a longer one is left out.
inline constexpr std::size_t kRecordedSessionLimit = 4096;

// A live perch whose spool refused the notice this many times loses the
// delivery to the calling session's perch; the count stops there.
inline constexpr unsigned kRefusalsBeforeMove = 3;

// A new delivery of `from` -> `to` into `perch` of `session`, with a fresh
// generation.
DeliveryRecord new_delivery(const SemVer& from, const SemVer& to, const std::string& perch,
                            const std::optional<std::string>& session = std::nullopt);

// Points `record` at `perch` of `session`: the same delivery, moved, with no
// refusals counted and nothing known of the new spool.
void move_delivery(DeliveryRecord& record, const std::string& perch,
                   const std::optional<std::string>& session);

struct StagedDeliveryReading {
  std::optional<DeliveryRecord> record;  // set when a usable record is staged
  std::string problem;                   // why a file there is not one (never quotes it)
};

// Reads the staged record under `home` (the locked home, or a path for a
// look without the lock). Nothing there, or something that is not a record
// zem wrote (not a regular file, not a record's JSON), reads as no record,
// with `problem` saying why for the latter. Throws Error when a file is there
// but cannot be read, since a delivery may be in progress.
StagedDeliveryReading read_staged_delivery(const platform::Directory& home);
StagedDeliveryReading read_staged_delivery(const std::filesystem::path& home);

// Writes `record` to a staged file, flushes it, renames it to the staged name
// and flushes the home, so that the record is on disk before anything is
// enqueued under its key. Throws Error when a step fails.
void stage_delivery(const platform::Directory& home, const DeliveryRecord& record,
                    const VersionLock& held);

// Renames the staged record over the sentinel: the delivery is then in force.
// Not flushed: should a power cut lose the rename, the record is still staged
// and the next run finishes it under the same key. Throws Error on failure.
void put_staged_delivery_in_force(const platform::Directory& home, const VersionLock& held);

// Whether `record`'s key is in the spool of the perch it names: that perch
// located as perch lookup allows (a link it does not follow makes the answer
// Unknown; no perch directory, Vanished), then its spool read with
// look_up_delivery_key. `perch_directory` receives the perch's directory,
// links resolved, when it was found.
KeyLookup look_up_record_key(const std::filesystem::path& home, const DeliveryRecord& record,
                             SpoolDeadline give_up_at, Diagnostics& diagnostics,
                             std::filesystem::path* perch_directory = nullptr);

// Removes the staged record, if any, and flushes the home when there was one,
// so that the removal is on disk before the caller's next step.
// Throws Error when it cannot be removed.
void discard_staged_delivery(const platform::Directory& home, const VersionLock& held);

}  // namespace zem
