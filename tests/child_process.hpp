// A child process started with three fresh pipes (or files) as its standard
// streams, in a process group of its own so that it can be stopped with its
// descendants.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli_command.hpp"
#include "unique_fd.hpp"

namespace suite {

// The suite's ends of the child's standard streams, all non-blocking; none when
// the child was started with files.
struct ChildPipes {
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

class ChildProcess {
 public:
  // Starts `argv[0]` (searched in PATH when it has no slash) with `argv` and
  // exactly the environment `envp` ("NAME=VALUE" entries). SIGPIPE is back at
  // its default action and no signal is blocked in the child.
  static std::variant<ChildProcess, StartError> spawn(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& envp);
  // The same with `files` as the standard streams instead of pipes; pipes()
  // then holds nothing.
  static std::variant<ChildProcess, StartError> spawn(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& envp,
                                                      const StreamFiles& files);

  // A child not yet reaped is killed with its whole group and reaped.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ChildPipes& pipes() noexcept { return pipes_; }

  // The exit status when the child has ended, without blocking.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child has ended.
  ExitStatus wait();
  // SIGKILL to every process of the child's group.
  void kill_group() noexcept;

 private:
  ChildProcess(pid_t pid, ChildPipes pipes) noexcept;

  pid_t pid_;
  bool reaped_ = false;
  ChildPipes pipes_;
};

}  // namespace suite
