// The advisory lock that serialises every reader-modifier of the sentinel and
// the staged delivery (compare, stage, enqueue, record) across processes: the
// system's lock on the home (platform::HomeLock), which dies with its holder,
// so a killed run never wedges the next one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "zem/error.hpp"
#include "zem/platform/home_lock.hpp"

namespace zem {

// Another run held the lock for the whole wait.
class VersionLockBusy : public Error {
 public:
  using Error::Error;
};

class VersionLock {
 public:
  // Creates the home (not its parents) when missing and waits for the lock up
  // to `timeout` from the first refusal, and never past `no_later_than`. The
  // lock is kept only once the locked directory is still the one at `home`
  // and its lock file still the one locked; a home or lock file moved away
  // while this run waited is locked afresh. Throws VersionLockBusy when the
  // lock cannot be taken in time, Error when it cannot be tried or the home
  // is refused (platform::HomeLock::try_lock).
  static VersionLock acquire(
      const std::filesystem::path& home, std::chrono::milliseconds timeout,
      std::optional<std::chrono::steady_clock::time_point> no_later_than = std::nullopt);

  // The locked home, held open: every home file is reached relative to it.
  const platform::Directory& home() const { return held_.home(); }

  VersionLock(VersionLock&&) noexcept = default;
  VersionLock& operator=(VersionLock&&) noexcept = default;
  ~VersionLock() = default;  // dropping the lock releases it

 private:
  explicit VersionLock(platform::HomeLock held) : held_(std::move(held)) {}
  platform::HomeLock held_;
};

// How long version-remind waits for another run's lock before giving up: a
// user typed it and waits for its answer, and a run that delivers holds the
// lock for milliseconds. A Stop hook waits far less (run_budget.hpp).
inline constexpr std::chrono::milliseconds kVersionLockTimeout{10'000};

}  // namespace zem
