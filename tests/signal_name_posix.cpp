// The signals POSIX names; others have no abbreviation here.
#include <signal.h>

#include "child_process.hpp"

namespace suite {

const char* signal_abbreviation(int signal) noexcept {
  struct Name {
    int number;
    const char* text;
  };
  // Signal numbers differ between systems, so the table pairs each macro with its text and is
  // searched rather than indexed by number.
  static constexpr Name kNames[] = {
      {SIGABRT, "ABRT"}, {SIGALRM, "ALRM"}, {SIGBUS, "BUS"},   {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"},
      {SIGFPE, "FPE"},   {SIGHUP, "HUP"},   {SIGILL, "ILL"},   {SIGINT, "INT"},   {SIGKILL, "KILL"},
      {SIGPIPE, "PIPE"}, {SIGQUIT, "QUIT"}, {SIGSEGV, "SEGV"}, {SIGSTOP, "STOP"}, {SIGTERM, "TERM"},
      {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
      {SIGSYS, "SYS"},   {SIGTRAP, "TRAP"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},
  };
  for (const Name& name : kNames) {
    if (name.number == signal) {
      return name.text;
    }
  }
  // Zero, real-time signals and others outside the table end here, so callers must check for null
  // before using the result as text.
  return nullptr;
}

}  // namespace suite
