// floor_version_remind HOME: the least program that does version-remind's
// disk work, the floor it is measured against: a new temporary file holding
// the sentinel, fdatasync, and a rename over the sentinel.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: floor_version_remind HOME\n", stderr);
    return 2;
  }
  char temporary[4096];
  char path[4096];
  snprintf(temporary, sizeof temporary, "%s/.floor-%ld", argv[1], (long)getpid());
  snprintf(path, sizeof path, "%s/last-seen-version.json", argv[1]);
  static const char next[] = "{\"version\":\"1.10.10\"}";
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, next, sizeof next - 1) != (ssize_t)(sizeof next - 1) ||
      fdatasync(fd) != 0 || close(fd) != 0 || rename(temporary, path) != 0) {
    perror(temporary);
    return 1;
  }
  return 0;
}
