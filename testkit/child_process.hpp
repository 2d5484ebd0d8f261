// A child process with its standard streams chosen one by one (fresh pipes,
// files, descriptors of the test, or closed), in a process group of its own
// (a Job Object on Windows) so that it can be stopped with its descendants.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli_command.hpp"
#include "unique_fd.hpp"

namespace suite {

// A fresh pipe; the test's end is in ChildProcess::pipes().
struct StreamPipe {};
// A file opened in the child: the input for reading, the outputs created or
// truncated.
struct StreamFile {
  std::filesystem::path path;
};
// A descriptor of the test, shared with the child: its flags (O_NONBLOCK
// included) and its offset come along. POSIX only.
struct StreamInherited {
  int fd;
};
// Left closed in the child. POSIX only.
struct StreamClosed {};
using StreamSource = std::variant<StreamPipe, StreamFile, StreamInherited, StreamClosed>;

// How a child starts besides its command and environment.
struct ChildStart {
  // Standard input, output and error; fresh pipes unless chosen.
  std::array<StreamSource, 3> streams{};
  // A program and its arguments put in front of the command (strace, setpriv).
  std::vector<std::string> wrapper;
  // Empty: the test's own.
  std::filesystem::path working_directory;
};

// The suite's ends of the child's pipes, all non-blocking on POSIX; empty for
// a stream that is not a pipe.
struct ChildPipes {
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

class ChildProcess {
 public:
  // Starts `how.wrapper` followed by `argv` (the first word searched in PATH
  // when it has no slash) with exactly the environment `envp` ("NAME=VALUE"
  // entries) and the streams and directory of `how`. SIGPIPE is back at its
  // default action and no signal is blocked in the child. Windows refuses
  // StreamInherited and StreamClosed.
  static std::variant<ChildProcess, StartError> spawn(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& envp,
                                                      const ChildStart& how);
  // Three fresh pipes, in `working_directory` (empty: the suite's own).
  static std::variant<ChildProcess, StartError> spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& envp,
      const std::filesystem::path& working_directory = {}) {
    return spawn(argv, envp, ChildStart{{}, {}, working_directory});
  }
  // Three files as the standard streams.
  static std::variant<ChildProcess, StartError> spawn(
      const std::vector<std::string>& argv, const std::vector<std::string>& envp,
      const StreamFiles& files, const std::filesystem::path& working_directory = {}) {
    return spawn(argv, envp, ChildStart{streams_of(files), {}, working_directory});
  }
  // `files` as the three standard streams.
  static std::array<StreamSource, 3> streams_of(const StreamFiles& files) {
    return {StreamFile{files.stdin_path}, StreamFile{files.stdout_path},
            StreamFile{files.stderr_path}};
  }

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
