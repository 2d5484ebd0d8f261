// Linux creates a pipe close-on-exec in one call (pipe2): nothing to hold.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "cloexec_pipe.hpp"

namespace suite {

int open_cloexec_pipe(int (&ends)[2], bool non_blocking) {
  if (::pipe2(ends, O_CLOEXEC | (non_blocking ? O_NONBLOCK : 0)) != 0) {
    return errno;
  }
  return 0;
}

std::unique_lock<std::mutex> hold_pipes_from_children() {
  return {};
}

}  // namespace suite
