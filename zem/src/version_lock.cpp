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

// Never blocks (O_NONBLOCK: a FIFO planted at the path opens at once and is
// then refused) and never follows a link.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Opens the lock file, creating it readable by all so that other users' runs
// can lock it through a read-only descriptor; the umask is not let narrow that.
UniqueFd open_lock_file(const std::filesystem::path& path) {
  while (true) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | kOpenFlags));
    if (!fd && errno == EACCES) {
      fd.reset(::open(path.c_str(), O_RDONLY | kOpenFlags));
    }
    if (fd) {
      return fd;
    }
    if (errno != ENOENT) {
      throw_errno("opening lock file " + path.string(), errno);
    }
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0644));
    if (fd) {
      ::fchmod(fd.get(), 0644);
      return fd;
    }
    if (errno != EEXIST) {
      throw_errno("creating lock file " + path.string(), errno);
    }
    // Another run created it first: open theirs.
  }
}

struct stat status_of(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    throw_errno("examining lock file " + path.string(), errno);
  }
  return info;
}

// Whether `path` still names the file `held` describes.
bool still_at_path(const struct stat& held, const std::filesystem::path& path) {
  struct stat current {};
  if (::lstat(path.c_str(), &current) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno("examining lock file " + path.string(), errno);
  }
  return current.st_dev == held.st_dev && current.st_ino == held.st_ino;
}

}  // namespace

VersionLock VersionLock::acquire(const std::filesystem::path& home,
                                 std::chrono::milliseconds timeout) {
  ensure_directory(home);
  const std::filesystem::path path = home / kVersionLockFileName;

  // Polling with a growing pause keeps the wait bounded without signals;
  // holders keep the lock for milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(200);
  while (true) {
    UniqueFd fd = open_lock_file(path);
    const struct stat held = status_of(fd.get(), path);
    if (!S_ISREG(held.st_mode)) {
      throw Error("lock file " + path.string() + " is not a regular file");
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno != EWOULDBLOCK) {
        throw_errno("locking " + path.string(), errno);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        throw Error("another zem run has held the lock " + path.string() + " for over " +
                    std::to_string(timeout.count()) + " ms; nothing done this time");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
    // A lock on a file no longer at the path excludes nobody: a run that
    // opens the path now gets the other file. Start again on that one.
    if (still_at_path(held, path)) {
      return VersionLock(std::move(fd));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error("the lock " + path.string() + " kept being replaced for over " +
                  std::to_string(timeout.count()) + " ms; nothing done this time");
    }
  }
}

}  // namespace zem
