// launch STDIN_FILE [NAME=VALUE...] PROGRAM [ARGS...]: runs PROGRAM with
// STDIN_FILE as its standard input and the given variables set. hyperfine
// without a shell gives every command an empty input and one environment, and
// a shell's own start-up would drown a sub-millisecond program; this costs a
// single extra exec, which the benchmarks measure on the empty program and
// subtract.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: launch STDIN_FILE [NAME=VALUE...] PROGRAM [ARGS...]\n", stderr);
    return 127;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 127;
  }
  if (dup2(fd, STDIN_FILENO) < 0) {
    perror("dup2");
    return 127;
  }
  int next = 2;
  for (; next < argc && strchr(argv[next], '=') != NULL; ++next) {
    if (putenv(argv[next]) != 0) {
      perror("putenv");
      return 127;
    }
  }
  if (next == argc) {
    fputs("launch: no PROGRAM given\n", stderr);
    return 127;
  }
  execvp(argv[next], argv + next);
  perror(argv[next]);
  return 127;
}
