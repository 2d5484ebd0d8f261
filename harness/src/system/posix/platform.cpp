// What the harness asks of any POSIX system; what Linux does better is in
// linux/platform_threads.cpp, its portable form in posix/platform_threads.cpp.
#include "platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace harness::detail::platform {

void prepare_process() {
  // Tests start child processes; one that exits before reading its input
  // must make a write fail, not kill the run.
  ::signal(SIGPIPE, SIG_IGN);
}

std::string write_error_text(int error) {
  return std::strerror(error);
}

bool stdout_shows_colour() {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace harness::detail::platform
