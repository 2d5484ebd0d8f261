// The advisory lock that serialises every reader-modifier of the sentinel and
// the staged delivery (compare, stage, enqueue, record) across processes. It
// is a kernel flock on the product home directory itself: it dies with its
// holder, so a killed run never wedges the next one, and unlike a lock file it
// cannot be deleted or replaced while held, is never a FIFO, and every user
// who can use the home can take it through a read-only descriptor.
#pragma once

#include <chrono>
#include <filesystem>

#include "zem/unique_fd.hpp"

namespace zem {

class VersionLock {
 public:
  // Creates the home (not its parents) when missing and waits for the lock up
  // to `timeout`. The lock is kept only once the locked directory is still
  // the one at `home`; a home moved away while this run waited is locked
  // afresh. Throws Error when the lock cannot be taken in time.
  static VersionLock acquire(const std::filesystem::path& home, std::chrono::milliseconds timeout);

  VersionLock(VersionLock&&) noexcept = default;
  VersionLock& operator=(VersionLock&&) noexcept = default;
  ~VersionLock() = default;  // closing the descriptor releases the lock

 private:
  explicit VersionLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// How long a run waits for another run's lock before giving up.
inline constexpr std::chrono::milliseconds kVersionLockTimeout{10'000};

}  // namespace zem
