// child_timer LOG PROGRAM [ARGS...]: runs PROGRAM as a child, appends its wall
// time in nanoseconds (fork to reaped exit) as one line to LOG, and exits
// with the child's status. Used as the suite's VOR_TEST_RUNNER it adds up
// what the zem runs themselves cost, apart from the harness and the frame.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: child_timer LOG PROGRAM [ARGS...]\n", stderr);
    return 127;
  }
  const long long start = now_ns();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("waitpid");
      return 127;
    }
  }
  const long long elapsed = now_ns() - start;

  // O_APPEND and one write per line: concurrent timers never interleave.
  const int log = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    char line[32];
    const int length = snprintf(line, sizeof line, "%lld\n", elapsed);
    if (write(log, line, (size_t)length) != length) {
      perror(argv[1]);
    }
    close(log);
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
