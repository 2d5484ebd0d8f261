// flock on the home directory itself: it dies with its holder, cannot be
// deleted or replaced while held (a lock file could be), is never a FIFO, and
// any user who can use the home can take it through a read-only descriptor.
#include "zem/platform/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "system_error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

using posix::throw_errno;

std::optional<HomeLock> HomeLock::try_lock(const std::filesystem::path& home) {
  File held(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!held) {
    throw_errno("opening the home " + path_to_utf8(home) + " to lock it", errno);
  }
  while (::flock(held.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return std::nullopt;
    }
    throw_errno("locking the home " + path_to_utf8(home), errno);
  }
  return HomeLock(std::move(held));
}

bool HomeLock::still_at(const std::filesystem::path& home) const {
  struct stat held {};
  struct stat current {};
  if (::fstat(held_.native(), &held) != 0) {
    throw_errno("examining the home " + path_to_utf8(home), errno);
  }
  if (::lstat(home.c_str(), &current) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno("examining the home " + path_to_utf8(home), errno);
  }
  return current.st_dev == held.st_dev && current.st_ino == held.st_ino;
}

}  // namespace zem::platform
