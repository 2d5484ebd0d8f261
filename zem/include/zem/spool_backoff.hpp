// How long a pending delivery leaves a locked spool alone. A spool's owner
// may hold it for a whole session (an exclusive locking mode, a long
// transaction); waiting the full busy timeout on every Stop hook would cost
// each turn seconds. After one full wait, later runs within the window only
// try the spool briefly, so the delivery still completes as soon as it is
// free. The state is advisory: it is written without a flush, and losing it
// only costs one more full wait.
#pragma once

#include <chrono>
#include <filesystem>

#include "zem/delivery_record.hpp"
#include "zem/diagnostics.hpp"
#include "zem/home_files.hpp"
#include "zem/version_lock.hpp"

namespace zem {

// How long after a full wait later runs only try briefly.
inline constexpr std::chrono::minutes kSpoolBackoffWindow{10};

// The wait of a brief try: enough for a writer's ordinary commit.
inline constexpr std::chrono::milliseconds kSpoolBriefWait{10};

// Whether a full wait on the spool of `record`'s perch, for this very
// delivery, ended within the window. Anything unreadable reads as no.
bool spool_backoff_active(const platform::Directory& home, const DeliveryRecord& record);

// Records that the spool of `record`'s perch stayed locked through a full
// wait just now. A failure is reported, never thrown: the state is advisory.
void start_spool_backoff(const platform::Directory& home, const DeliveryRecord& record,
                         const VersionLock& held, Diagnostics& diagnostics) noexcept;

// Forgets any back-off, once a delivery is settled. Best effort.
void end_spool_backoff(const platform::Directory& home, const VersionLock& held) noexcept;

}  // namespace zem
