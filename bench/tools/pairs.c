// pairs PAIRS STDIN PREPARE -- A [ARGS...] -- B [ARGS...]: runs A and B one
// after the other PAIRS times (after 5 pairs not counted), A first in even
// pairs and B first in odd ones, each with STDIN as its standard input and
// this program's environment, and times each run from fork to wait4. Load
// that comes and goes falls on both runs of a pair, milliseconds apart, which
// a round of many runs of one command, then many of the other, cannot give.
// PREPARE, unless empty, runs through the shell before every run, untimed.
// Prints one line: the median of the pairs' ratios A/B, its quartiles, the
// median time of each side in ms, and the median minor page faults of each
// (the child's own, from wait4).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kWarmUp = 5 };

static double now_ms(void) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  return (double)at.tv_sec * 1e3 + (double)at.tv_nsec / 1e6;
}

// One run of `argv`; its wall time in ms and its minor faults, or -1 on failure.
static double run(char** argv, const char* input, const char* prepare, long* faults) {
  if (prepare[0] != '\0' && system(prepare) != 0) {
    fprintf(stderr, "pairs: %s failed\n", prepare);
    return -1;
  }
  const double start = now_ms();
  const pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return -1;
  }
  if (child == 0) {
    const int fd = open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
      perror(input);
      _exit(127);
    }
    execv(argv[0], argv);
    perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("wait4");
    return -1;
  }
  const double took = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    fprintf(stderr, "pairs: %s ended with status %d\n", argv[0], status);
    return -1;
  }
  *faults = usage.ru_minflt;
  return took;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

// The value at fraction `q` of the sorted `values`.
static double at(double* values, int count, double q) {
  qsort(values, (size_t)count, sizeof *values, by_value);
  return values[(int)((count - 1) * q + 0.5)];
}

int main(int argc, char** argv) {
  if (argc < 8 || strcmp(argv[4], "--") != 0) {
    fputs("usage: pairs PAIRS STDIN PREPARE -- A [ARGS...] -- B [ARGS...]\n", stderr);
    return 2;
  }
  const int count = atoi(argv[1]);
  const char* input = argv[2];
  const char* prepare = argv[3];
  char** a = argv + 5;
  char** b = NULL;
  for (int i = 5; i < argc; ++i) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  }
  if (count < 1 || b == NULL || b[0] == NULL) {
    fputs("usage: pairs PAIRS STDIN PREPARE -- A [ARGS...] -- B [ARGS...]\n", stderr);
    return 2;
  }
  double* ratios = calloc((size_t)count, sizeof *ratios);
  double* times_a = calloc((size_t)count, sizeof *times_a);
  double* times_b = calloc((size_t)count, sizeof *times_b);
  double* faults_a = calloc((size_t)count, sizeof *faults_a);
  double* faults_b = calloc((size_t)count, sizeof *faults_b);
  if (!ratios || !times_a || !times_b || !faults_a || !faults_b) {
    return 1;
  }
  for (int i = -kWarmUp; i < count; ++i) {
    long fa = 0;
    long fb = 0;
    double ta;
    double tb;
    if (i % 2 == 0) {
      ta = run(a, input, prepare, &fa);
      tb = run(b, input, prepare, &fb);
    } else {
      tb = run(b, input, prepare, &fb);
      ta = run(a, input, prepare, &fa);
    }
    if (ta < 0 || tb < 0) {
      return 1;
    }
    if (i >= 0) {
      ratios[i] = ta / tb;
      times_a[i] = ta;
      times_b[i] = tb;
      faults_a[i] = (double)fa;
      faults_b[i] = (double)fb;
    }
  }
  printf("%.4f %.4f %.4f %.4f %.4f %.0f %.0f\n", at(ratios, count, 0.5), at(ratios, count, 0.25),
         at(ratios, count, 0.75), at(times_a, count, 0.5), at(times_b, count, 0.5),
         at(faults_a, count, 0.5), at(faults_b, count, 0.5));
  return 0;
}
