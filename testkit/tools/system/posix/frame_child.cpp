#include "frame_child.hpp"

#include <signal.h>
#include <spawn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace frame_child {

namespace {

[[noreturn]] void fail(const std::string& message, int error) {
  std::fprintf(stderr, "frame_child: %s: %s\n", message.c_str(), std::strerror(error));
  std::exit(FAILURE_EXIT_CODE);
}

}  // namespace

std::int64_t start_sleeper(const char* program) {
  // The same program, with the steps replaced in its environment. POSIX has
  // no call naming the running executable; the tests start it by its path.
  const std::string steps = std::string(STEPS_VARIABLE) + "=sleep:600000";
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(std::string(STEPS_VARIABLE) + "=")) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(const_cast<char*>(steps.c_str()));
  envp.push_back(nullptr);
  std::string self(program);
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data())) {
    fail("cannot start the sleeper", error);
  }
  return pid;
}

void end_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  fail("still alive after signal " + std::to_string(signal), 0);
}

}  // namespace frame_child
