// What every floor must do before its work as zem must: bound the run with a
// hard deadline (a Stop hook's read can block on a file system that hangs),
// act as the home's owner when run as root, read the host's input only while
// it keeps coming, and lock the home the way any correct program now must.
// Header-only: each floor is one C file and one program.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

static inline void floor_deadline_passed(int signal_number) {
  (void)signal_number;
  _exit(0);
}

// A SIGALRM 2 s from now ends the run; the signal is unblocked, since the
// mask comes from the host.
static inline int floor_arm_deadline(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = floor_deadline_passed;
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  const struct itimerval two_seconds = {{0, 0}, {2, 0}};
  return sigaction(SIGALRM, &action, NULL) == 0 && sigprocmask(SIG_UNBLOCK, &alarm, NULL) == 0 &&
                 setitimer(ITIMER_REAL, &two_seconds, NULL) == 0
             ? 0
             : -1;
}

// Run as root, takes the identity of the one other user who owns an entry on
// the way to `home` (each prefix examined without following its last link);
// stays root in root's own home. -1 on two such users or a failed switch.
static inline int floor_act_as_home_owner(const char* home) {
  if (geteuid() != 0) {
    return 0;
  }
  char prefix[4096];
  const size_t length = strlen(home);
  if (length >= sizeof prefix) {
    return -1;
  }
  uid_t owner = 0;
  gid_t group = 0;
  for (size_t end = 0; end <= length; ++end) {
    if (end > 0 && end < length && home[end] != '/') {
      continue;
    }
    const size_t used = end == 0 ? 1 : end;  // "/" first
    memcpy(prefix, end == 0 ? "/" : home, used);
    prefix[used] = '\0';
    struct stat info;
    if (lstat(prefix, &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        break;
      }
      return -1;
    }
    if (info.st_uid == 0) {
      continue;
    }
    if (owner != 0 && owner != info.st_uid) {
      return -1;
    }
    owner = info.st_uid;
    group = info.st_gid;
  }
  if (owner == 0) {
    return 0;
  }
  return setgroups(0, NULL) == 0 && setgid(group) == 0 && setuid(owner) == 0 ? 0 : -1;
}

// Reads `fd` while the writer keeps writing: each piece within `pause_ms`
// of the last, to its end. Returns the byte count kept in `buffer`, or -1.
static inline long floor_read_input(int fd, char* buffer, size_t size, int pause_ms) {
  size_t used = 0;
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    const int polled = poll(&ready, 1, pause_ms);
    if (polled == 0) {
      return (long)used;
    }
    if (polled < 0) {
      return -1;
    }
    char scratch[4096];
    char* into = used < size ? buffer + used : scratch;
    const size_t room = used < size ? size - used : sizeof scratch;
    const ssize_t got = read(fd, into, room);
    if (got < 0) {
      return -1;
    }
    if (got == 0) {
      return (long)used;
    }
    if (used < size) {
      used += (size_t)got;
    }
  }
}

// Opens the home without following a link, refuses one that is not this
// user's or that others may write, takes the flock on its lock file (made
// 0600 and never followed; not the user's regular file with one link:
// refused) and checks, once locked, that home and lock file are still the
// ones at their names. Returns the home's descriptor, or -1.
static inline int floor_lock_home(const char* home, int* lock) {
  const int dir = open(home, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat held_home;
  if (dir < 0 || fstat(dir, &held_home) != 0 || held_home.st_uid != geteuid() ||
      (held_home.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return -1;
  }
  *lock = openat(dir, ".zem-version.lock", O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 0600);
  struct stat held;
  if (*lock < 0 || fstat(*lock, &held) != 0 || !S_ISREG(held.st_mode) ||
      held.st_uid != held_home.st_uid || held.st_nlink != 1 ||
      flock(*lock, LOCK_EX | LOCK_NB) != 0) {
    return -1;
  }
  struct stat current_home;
  struct stat current;
  if (lstat(home, &current_home) != 0 || current_home.st_dev != held_home.st_dev ||
      current_home.st_ino != held_home.st_ino ||
      fstatat(dir, ".zem-version.lock", &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      current.st_dev != held.st_dev || current.st_ino != held.st_ino) {
    return -1;
  }
  return dir;
}
