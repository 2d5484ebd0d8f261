#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform.hpp"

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

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(::gettid());
}

void name_current_thread(std::string_view name) {
  // Linux keeps 15 bytes of a thread's name.
  const std::string text(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), text.c_str());
}

std::size_t cpus_allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

}  // namespace harness::detail::platform
