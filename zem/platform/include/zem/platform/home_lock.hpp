// The system's exclusive lock across processes on zem's home: released when
// dropped or when its holder dies, so a killed run never wedges the next one.
// It holds the home open, and every home file is reached relative to it.
// The lock is on `.zem-version.lock` in the home: on POSIX a flock on a file
// only the home's owner can open, so no other user can take it; on Windows,
// which cannot lock a directory, LockFileEx on that file, which nobody can
// delete while it is open.
#pragma once

#include <filesystem>
#include <optional>

#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"

namespace zem::platform {

inline constexpr const char* kHomeLockFileName = ".zem-version.lock";

class HomeLock {
 public:
  // Takes the lock on the existing directory `home` if nobody holds it, without
  // waiting; nothing when another process holds it. On POSIX the home must
  // belong to the user this process runs as and nobody else may write it, and
  // a lock file that is not that user's regular file with one link is
  // replaced. Throws Error when the lock cannot be tried or the home is
  // refused.
  static std::optional<HomeLock> try_lock(const std::filesystem::path& home);

  // Whether `home` still names the directory held, and its lock file the file
  // locked: a lock on a file or home moved away excludes nobody who opens
  // the path afresh.
  bool still_at(const std::filesystem::path& home) const;

  // The home, held open for as long as the lock.
  const Directory& home() const { return home_; }

  HomeLock(HomeLock&&) noexcept = default;
  HomeLock& operator=(HomeLock&&) noexcept = default;
  ~HomeLock() = default;  // closing releases the lock

 private:
  HomeLock(Directory home, File held) : home_(std::move(home)), held_(std::move(held)) {}
  Directory home_;
  File held_;
};

}  // namespace zem::platform
