#include "zem/version_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "zem/error.hpp"
#include "zem/file_io.hpp"

namespace zem {

VersionLock VersionLock::acquire(const std::filesystem::path& home,
                                 std::chrono::milliseconds timeout) {
  ensure_directory(home);
  const std::filesystem::path path = home / kVersionLockFileName;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    throw_errno("opening lock file " + path.string(), errno);
  }

  // Polling with a growing pause keeps the wait bounded without signals;
  // holders keep the lock for milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      throw_errno("locking " + path.string(), errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("another zem run has held " + path.string() + " for over " +
                  std::to_string(timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
  return VersionLock(std::move(fd));
}

}  // namespace zem
