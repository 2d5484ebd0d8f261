// The system's exclusive lock across processes on zem's home: released when
// dropped or when its holder dies, so a killed run never wedges the next one.
// POSIX systems lock the home directory itself (flock); Windows, which cannot
// lock a directory, locks a file in it that nobody can delete while it is open.
#pragma once

#include <filesystem>
#include <optional>

#include "zem/platform/file.hpp"

namespace zem::platform {

class HomeLock {
 public:
  // Takes the lock on the existing directory `home` if nobody holds it, without
  // waiting; nothing when another process holds it. Throws Error when the lock
  // cannot be tried.
  static std::optional<HomeLock> try_lock(const std::filesystem::path& home);

  // Whether `home` still names what this lock holds: a lock on a directory
  // moved away excludes nobody who opens the path afresh.
  bool still_at(const std::filesystem::path& home) const;

  HomeLock(HomeLock&&) noexcept = default;
  HomeLock& operator=(HomeLock&&) noexcept = default;
  ~HomeLock() = default;  // closing releases the lock

 private:
  explicit HomeLock(File held) : held_(std::move(held)) {}
  File held_;
#if defined(_WIN32)
  File home_;  // the home, held open so that it cannot be moved away
#endif
};

}  // namespace zem::platform
