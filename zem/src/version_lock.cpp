#include "zem/version_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "zem/error.hpp"
#include "zem/file_io.hpp"

namespace zem {

namespace {

UniqueFd open_home(const std::filesystem::path& home) {
  UniqueFd fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    throw_errno("opening the home " + home.string() + " to lock it", errno);
  }
  return fd;
}

// Whether `home` still names the directory `fd` has open.
bool still_at_path(int fd, const std::filesystem::path& home) {
  struct stat held {};
  struct stat current {};
  if (::fstat(fd, &held) != 0) {
    throw_errno("examining the home " + home.string(), errno);
  }
  if (::lstat(home.c_str(), &current) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno("examining the home " + home.string(), errno);
  }
  return current.st_dev == held.st_dev && current.st_ino == held.st_ino;
}

}  // namespace

VersionLock VersionLock::acquire(const std::filesystem::path& home,
                                 std::chrono::milliseconds timeout) {
  // Polling with a growing pause keeps the wait bounded without signals;
  // holders keep the lock for milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    ensure_directory(home);
    UniqueFd fd = open_home(home);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EWOULDBLOCK) {
        throw_errno("locking the home " + home.string(), errno);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw Error("another zem run has held the lock on " + home.string() + " for over " +
                    std::to_string(timeout.count()) + " ms; nothing done this time");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
    // A lock on a directory no longer at the path excludes nobody: a run that
    // opens the path now gets the other one. Start again on that one.
    if (still_at_path(fd.get(), home)) {
      return VersionLock(std::move(fd));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("the home " + home.string() + " kept being replaced for over " +
                  std::to_string(timeout.count()) + " ms; nothing done this time");
    }
  }
}

}  // namespace zem
