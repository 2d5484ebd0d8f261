// The advisory lock that serialises every reader-modifier of the sentinel and
// the staged delivery (compare, stage, enqueue, record) across processes: the
// system's lock on the home (platform::HomeLock), which dies with its holder,
// so a killed run never wedges the next one.
#pragma once

#include <chrono>
#include <filesystem>

#include "zem/platform/home_lock.hpp"

namespace zem {

class VersionLock {
 public:
  // Creates the home (not its parents) when missing and waits for the lock up
  // to `timeout`. The lock is kept only once the locked directory is still
  // the one at `home` and its lock file still the one locked; a home or lock
  // file moved away while this run waited is locked afresh. Throws Error when
  // the lock cannot be taken in time or the home is refused
  // (platform::HomeLock::try_lock).
  static VersionLock acquire(const std::filesystem::path& home, std::chrono::milliseconds timeout);

  // The locked home, held open: every home file is reached relative to it.
  const platform::Directory& home() const { return held_.home(); }

  VersionLock(VersionLock&&) noexcept = default;
  VersionLock& operator=(VersionLock&&) noexcept = default;
  ~VersionLock() = default;  // dropping the lock releases it

 private:
  explicit VersionLock(platform::HomeLock held) : held_(std::move(held)) {}
  platform::HomeLock held_;
};

// How long a run waits for another run's lock before giving up.
inline constexpr std::chrono::milliseconds kVersionLockTimeout{10'000};

}  // namespace zem
