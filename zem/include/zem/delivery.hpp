// The exactly-once delivery of the version-change notice, worked through by
// the one run per home that holds the version lock: settle a staged
// delivery, choose the target perch, stage the record, enqueue the notice
// under its key, put the record in force as the sentinel.
#pragma once

#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"
#include "zem/spool.hpp"
#include "zem/version_check.hpp"
#include "zem/version_lock.hpp"

namespace zem {

// The delivery of the upgrade from `from`, the version the sentinel
// records, to check.current, under `lock`; every spool wait ends by
// `spool_deadline`. Throws Error when a step fails; the sentinel is then
// not advanced, so the notice is not lost.
VersionCheckOutcome deliver_notice(const VersionCheck& check, const VersionLock& lock,
                                   const SemVer& from, SpoolDeadline spool_deadline,
                                   Diagnostics& diagnostics);

}  // namespace zem
