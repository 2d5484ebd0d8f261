// floor_version_remind_sound HOME: the least program that does version-remind's
// work soundly, the floor the run is measured against: it resolves the home,
// opens it without following a link there, takes the lock on it, checks that
// the locked directory is still the one at the path, drops a staged delivery
// record, and replaces the sentinel with a new file (O_EXCL), flushed with
// fdatasync and renamed over it. Linked with SQLite (link_sqlite.c), as zem is.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (realpath(argv[1], home) == NULL) {
    return fail(argv[1]);
  }
  const int locked = open(home, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat held;
  struct stat current;
  if (locked < 0 || flock(locked, LOCK_EX | LOCK_NB) != 0 || fstat(locked, &held) != 0 ||
      lstat(home, &current) != 0 || held.st_dev != current.st_dev ||
      held.st_ino != current.st_ino) {
    return fail(home);
  }
  char path[PATH_MAX + 64];
  snprintf(path, sizeof path, "%s/.zem-staged-version.json", home);
  if (unlink(path) != 0 && errno != ENOENT) {
    return fail(path);
  }
  char temporary[PATH_MAX + 64];
  snprintf(temporary, sizeof temporary, "%s/.floor-%ld", home, (long)getpid());
  snprintf(path, sizeof path, "%s/last-seen-version.json", home);
  static const char next[] = "{\"version\":\"1.10.10\"}";
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, next, sizeof next - 1) != (ssize_t)(sizeof next - 1) ||
      fdatasync(fd) != 0 || close(fd) != 0 || rename(temporary, path) != 0) {
    return fail(temporary);
  }
  close(locked);
  return 0;
}
