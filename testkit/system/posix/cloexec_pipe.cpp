// POSIX creates a pipe and sets close-on-exec in two calls; one lock keeps
// children from starting in between.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "child_start.hpp"

namespace suite {

namespace {

std::mutex& pipes_and_starts() {
  static std::mutex lock;
  return lock;
}

int add_flag(int fd, int get, int set, int flag) {
  const int flags = ::fcntl(fd, get);
  if (flags < 0 || ::fcntl(fd, set, flags | flag) < 0) {
    return errno;
  }
  return 0;
}

}  // namespace

int open_cloexec_pipe(int (&ends)[2], bool non_blocking) {
  const std::lock_guard<std::mutex> held(pipes_and_starts());
  if (::pipe(ends) != 0) {
    return errno;
  }
  for (const int fd : ends) {
    int error = add_flag(fd, F_GETFD, F_SETFD, FD_CLOEXEC);
    if (error == 0 && non_blocking) {
      error = add_flag(fd, F_GETFL, F_SETFL, O_NONBLOCK);
    }
    if (error != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return error;
    }
  }
  return 0;
}

std::unique_lock<std::mutex> hold_pipes_from_children() {
  return std::unique_lock<std::mutex>(pipes_and_starts());
}

}  // namespace suite
