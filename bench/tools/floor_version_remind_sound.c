// floor_version_remind_sound HOME: the least program that does version-remind's
// work soundly, the floor the run is measured against: run as root it acts as
// the home's owner; it resolves the home, locks it through its 0600 lock file
// (floor_home.h: owner-only, never a link, checked once locked), drops a
// staged delivery record, and replaces the sentinel with a new file (O_EXCL),
// flushed with fdatasync and renamed over it. Linked with SQLite
// (link_sqlite.c), as zem is.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "floor_home.h"

static int fail(const char* what) {
  perror(what);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: floor_version_remind_sound HOME\n", stderr);
    return 2;
  }
  char home[PATH_MAX];
  if (floor_act_as_home_owner(argv[1]) != 0 || realpath(argv[1], home) == NULL) {
    return fail(argv[1]);
  }
  int lock = -1;
  const int dir = floor_lock_home(home, &lock);
  if (dir < 0) {
    return fail(home);
  }
  if (unlinkat(dir, ".zem-staged-version.json", 0) != 0 && errno != ENOENT) {
    return fail(".zem-staged-version.json");
  }
  char temporary[64];
  snprintf(temporary, sizeof temporary, ".floor-%ld", (long)getpid());
  static const char next[] = "{\"version\":\"1.10.10\"}";
  const int fd = openat(dir, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, next, sizeof next - 1) != (ssize_t)(sizeof next - 1) ||
      fdatasync(fd) != 0 || close(fd) != 0 ||
      renameat(dir, temporary, dir, "last-seen-version.json") != 0) {
    return fail(temporary);
  }
  close(lock);
  close(dir);
  return 0;
}
