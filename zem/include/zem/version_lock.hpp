// The advisory lock that serialises every reader-modifier of the sentinel and
// the staged delivery (compare, stage, enqueue, record) across processes. It
// is a kernel flock on a lock file under the product home: it dies with its
// holder, so a killed run never wedges the next one.
#pragma once

#include <chrono>
#include <filesystem>

#include "zem/unique_fd.hpp"

namespace zem {

class VersionLock {
 public:
  // Creates the home (not its parents) and the lock file when missing and
  // waits for the lock up to `timeout`. The lock is taken on the file that is
  // at the lock's path once it is held: a lock file removed or replaced while
  // another run waited is opened afresh. A lock file this user cannot write
  // (another user's) is locked through a read-only descriptor. Throws Error
  // when the lock cannot be opened or taken in time.
  static VersionLock acquire(const std::filesystem::path& home, std::chrono::milliseconds timeout);

  VersionLock(VersionLock&&) noexcept = default;
  VersionLock& operator=(VersionLock&&) noexcept = default;
  ~VersionLock() = default;  // closing the descriptor releases the lock

 private:
  explicit VersionLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The lock file's name directly under the product home.
inline constexpr const char* kVersionLockFileName = ".zem-version.lock";

// How long a run waits for another run's lock before giving up.
inline constexpr std::chrono::milliseconds kVersionLockTimeout{10'000};

}  // namespace zem
