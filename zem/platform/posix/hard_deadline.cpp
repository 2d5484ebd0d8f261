#include "zem/platform/hard_deadline.hpp"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zem::platform {

namespace {

// The handler may only make async-signal-safe calls: the line is ready.
std::array<char, 256> deadline_line;
std::size_t deadline_line_size = 0;

extern "C" void on_hard_deadline(int /*signal*/) {
  ssize_t written = ::write(STDERR_FILENO, deadline_line.data(), deadline_line_size);
  (void)written;
  ::_exit(0);
}

}  // namespace

void arm_hard_deadline(std::chrono::milliseconds after, std::string_view line) noexcept {
  deadline_line_size = std::min(line.size(), deadline_line.size());
  std::memcpy(deadline_line.data(), line.data(), deadline_line_size);
  struct sigaction action {};
  action.sa_handler = on_hard_deadline;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGALRM, &action, nullptr) != 0) {
    return;
  }
  // The signal mask comes from the host across exec: a host that blocks
  // SIGALRM would otherwise keep the deadline from ever firing.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  // One timer, no thread: a run that ends in time never hears of it.
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(after.count() / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>((after.count() % 1000) * 1000);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

}  // namespace zem::platform
