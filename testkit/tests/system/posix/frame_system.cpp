/*
 * Gives the tests the POSIX error texts, signal handling and process control. Whether a process
 * has ended is polled: a signal probe comes first, then ps, because a zombie still answers the
 * probe.
 */
#include "frame_system.hpp"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "cli_command.hpp"

namespace testkit_tests {

const char* const NOT_FOUND_TEXT = "No such file or directory (os error 2)";
const char* const NOT_A_PROGRAM_TEXT = "Permission denied (os error 13)";
const bool ENVIRONMENT_HOLDS_BYTES = true;

void with_default_sigpipe(const std::function<void()>& action) {
  struct Restore {
    // Put back by the destructor, so a throwing action restores it too.
    void (*previous)(int);
    ~Restore() { ::signal(SIGPIPE, previous); }
  } restore{::signal(SIGPIPE, SIG_DFL)};
  action();
}

namespace {

bool process_gone_now(std::int64_t pid) {
  // Signal 0 delivers nothing and only checks that the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    return true;
  }
  // Killed and reparented, it may linger as a zombie until its new parent
  // reaps it; ps tells on every POSIX system.
  suite::CliCommand ps("ps");
  ps.add_arg("-o").add_arg("stat=").add_arg("-p").add_arg(std::to_string(pid));
  const suite::CliOutput state = suite::run_or_fail(ps, "ps");
  // Empty output means the process vanished after the probe; Z marks a zombie.
  return state.stdout_bytes.empty() || state.stdout_bytes.find('Z') != std::string::npos;
}

}  // namespace

bool process_gone(std::int64_t pid) {
  // 200 tries with 10 ms pauses give the two seconds, plus the time ps takes.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (process_gone_now(pid)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void kill_process(std::int64_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace testkit_tests
