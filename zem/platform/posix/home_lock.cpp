// flock on `.zem-version.lock`, a file created 0600 in a home nobody but its
// owner may write: no other user can open it, so no other user can take the
// lock and stall every run, as anyone could with a flock on a readable home
// directory. The file is opened without following a link or blocking, and a
// lock file that is not the owner's regular file with one link (a link, a FIFO,
// another user's file) is removed and made afresh.
#include "zem/platform/home_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "shared_home.hpp"
#include "system_error.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

using posix::throw_errno;

namespace {

bool owned_by_this_user(const struct stat& info) {
  return info.st_uid == ::geteuid();
}

// The owner's regular file with one link, which the owner may open.
bool usable_lock_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && owned_by_this_user(info) && info.st_nlink == 1 &&
         (info.st_mode & S_IRUSR) != 0;
}

Directory open_home(const std::filesystem::path& home) {
  OpenedDirectory opened = Directory::open(home);
  const std::string what = "the home " + path_to_utf8(home);
  switch (opened.status) {
    case Found::Opened:
      break;
    case Found::Missing:
      throw Error("opening " + what + " to lock it: it does not exist");
    case Found::Link:
      throw Error(what + " became a symbolic link; nothing done");
    case Found::Other:
      throw Error(what + " is not a directory");
  }
  struct stat info {};
  if (::fstat(opened.directory->native(), &info) != 0) {
    throw_errno("examining " + what, errno);
  }
  posix::refuse_home_shared_with_windows(opened.directory->native(), info.st_dev, what);
  // Whoever else could write the home could rename zem's files under it or
  // plant their own; a run acts only in a home that is its own.
  if (!owned_by_this_user(info)) {
    throw Error(what + " belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                std::to_string(::geteuid()) + " that zem runs as; nothing done");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Error(what + " may be written by other users; zem acts only in a home its user " +
                "alone can write (chmod go-w); nothing done");
  }
  return std::move(*opened.directory);
}

enum class LockOutcome { Locked, Busy, Foreign };

struct LockAttempt {
  LockOutcome found = LockOutcome::Foreign;
  File file;
};

LockAttempt lock_file_in(const Directory& home) {
  // Without O_EXCL: the file stays between runs. O_NONBLOCK: a FIFO there
  // never holds the run up.
  File file(::openat(home.native(), kHomeLockFileName,
                     O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file) {
    const int error_number = errno;
    // A link (ELOOP), another user's private file (EACCES).
    if (error_number == ELOOP || error_number == EMLINK || error_number == EACCES) {
      return {};
    }
    throw_errno("opening the lock file " + path_to_utf8(home.path() / kHomeLockFileName),
                error_number);
  }
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) {
    throw_errno("examining the lock file " + path_to_utf8(home.path() / kHomeLockFileName), errno);
  }
  if (!usable_lock_file(info)) {
    return {};
  }
  while (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return {LockOutcome::Busy, File()};
    }
    throw_errno("locking the home " + path_to_utf8(home.path()), errno);
  }
  return {LockOutcome::Locked, std::move(file)};
}

// Removes a lock file that is not this user's own. Runs that find one at once
// take turns on the home directory's own flock, so that no run removes a
// good lock file another has made meanwhile (only this step removes one).
// False when another run is at it.
bool remove_foreign_lock_file(const Directory& home) {
  const std::string what = "the lock file " + path_to_utf8(home.path() / kHomeLockFileName);
  while (::flock(home.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return false;
    }
    throw_errno("locking the home " + path_to_utf8(home.path()) + " to replace " + what, errno);
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::flock(fd, LOCK_UN); }
  } const unlock{home.native()};
  struct stat info {};
  if (::fstatat(home.native(), kHomeLockFileName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return true;
    }
    throw_errno("examining " + what, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    throw Error(what + " is a directory; nothing done");
  }
  if (!usable_lock_file(info) && ::unlinkat(home.native(), kHomeLockFileName, 0) != 0 &&
      errno != ENOENT) {
    throw_errno("removing " + what + ", which is not this user's own", errno);
  }
  return true;
}

}  // namespace

std::optional<HomeLock> HomeLock::try_lock(const std::filesystem::path& home) {
  Directory held_home = open_home(home);
  // A foreign file is replaced once; finding another in its place means
  // someone keeps putting one there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    LockAttempt locked = lock_file_in(held_home);
    switch (locked.found) {
      case LockOutcome::Locked:
        return HomeLock(std::move(held_home), std::move(locked.file));
      case LockOutcome::Busy:
        return std::nullopt;
      case LockOutcome::Foreign:
        if (!remove_foreign_lock_file(held_home)) {
          return std::nullopt;
        }
        break;
    }
  }
  throw Error("the lock file " + path_to_utf8(home / kHomeLockFileName) +
              " keeps being replaced by a file that is not this user's own; nothing done");
}

bool HomeLock::still_at(const std::filesystem::path& home) const {
  const std::string what = "the home " + path_to_utf8(home);
  struct stat held_home {};
  struct stat current_home {};
  if (::fstat(home_.native(), &held_home) != 0) {
    throw_errno("examining " + what, errno);
  }
  if (::lstat(home.c_str(), &current_home) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno("examining " + what, errno);
  }
  if (current_home.st_dev != held_home.st_dev || current_home.st_ino != held_home.st_ino) {
    return false;
  }
  struct stat held {};
  struct stat current {};
  if (::fstat(held_.native(), &held) != 0) {
    throw_errno("examining the lock file in " + what, errno);
  }
  if (::fstatat(home_.native(), kHomeLockFileName, &current, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw_errno("examining the lock file in " + what, errno);
  }
  return current.st_dev == held.st_dev && current.st_ino == held.st_ino;
}

}  // namespace zem::platform
