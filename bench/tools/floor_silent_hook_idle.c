// The floor of a silent `zem hook-idle`: the least a program can do to make
// the same reads, i.e. read standard input to its end and read the sentinel in
// VOR_HOME, then exit. It parses and compares nothing, so a silent zem can
// never be faster; the benchmark shows how close it comes.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Reads `fd` to its end; returns 0, or 1 on a read error.
static int drain(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) {
      return 0;
    }
    if (got < 0) {
      return 1;
    }
  }
}

int main(void) {
  const char* home = getenv("VOR_HOME");
  if (home == NULL) {
    return 2;
  }
  static const char kSentinel[] = "/last-seen-version.json";
  char path[4096];
  const size_t length = strlen(home);
  if (length + sizeof kSentinel > sizeof path) {
    return 2;
  }
  memcpy(path, home, length);
  memcpy(path + length, kSentinel, sizeof kSentinel);
  if (drain(STDIN_FILENO) != 0) {
    return 1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 1;
  }
  const int failed = drain(fd);
  close(fd);
  return failed;
}
