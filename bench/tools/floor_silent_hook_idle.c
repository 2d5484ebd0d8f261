// The floor of a silent `zem hook-idle`: the least a program can do to make
// the same reads as a correct Stop hook must: the hard deadline armed, the
// home's owner acted as when run as root, the sentinel in VOR_HOME read, and
// standard input read while the host keeps writing it (a pause of 20 ms ends
// it), then exit. It parses and compares nothing, so a silent zem can never
// be faster; the benchmark shows how close it comes.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "floor_home.h"

int main(void) {
  if (floor_arm_deadline() != 0) {
    return 1;
  }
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
  if (floor_act_as_home_owner(home) != 0) {
    return 1;
  }
  char buffer[4096];
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || read(fd, buffer, sizeof buffer) < 0) {
    return 1;
  }
  close(fd);
  return floor_read_input(STDIN_FILENO, buffer, sizeof buffer, 20) < 0 ? 1 : 0;
}
