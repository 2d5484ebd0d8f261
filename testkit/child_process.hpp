// A child process started with three fresh pipes (or files) as its standard
// streams, in a process group of its own (a Job Object on Windows) so that it
// can be stopped with its descendants.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli_command.hpp"
#include "unique_fd.hpp"

namespace suite {

// The suite's ends of the child's standard streams, all non-blocking on POSIX;
// none when the child was started with files.
struct ChildPipes {
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

class ChildProcess {
 public:
  // Starts `argv[0]` (searched in PATH when it has no slash) with `argv` and
  // exactly the environment `envp` ("NAME=VALUE" entries), in
  // `working_directory` (empty: the suite's own). SIGPIPE is back at its
  // default action and no signal is blocked in the child.
  static std::variant<ChildProcess, StartError> spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& envp,
      const std::filesystem::path& working_directory = {});
  // The same with `files` as the standard streams instead of pipes; pipes()
  // then holds nothing.
  static std::variant<ChildProcess, StartError> spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& envp,
      const StreamFiles& files, const std::filesystem::path& working_directory = {});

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
  // SIGKILL to every process of the child's group; on Windows, every process
  // of its job ends with exit code 1.
  void kill_group() noexcept;

 private:
#ifdef _WIN32
  // The process and its job, as Windows handles.
  ChildProcess(void* process, void* job, ChildPipes pipes) noexcept;
  void* process_;
  void* job_;
#else
  ChildProcess(pid_t pid, ChildPipes pipes) noexcept;
  pid_t pid_;
#endif
  bool reaped_ = false;
  ChildPipes pipes_;
};

// The abbreviation of a signal's name without "SIG" ("KILL" for 9); null for
// a number without one, and for every number on Windows, which has none.
const char* signal_abbreviation(int signal) noexcept;

}  // namespace suite
