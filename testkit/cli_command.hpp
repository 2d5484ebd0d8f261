// One prepared run of a child program with piped standard streams.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "harness/source_location.hpp"

namespace suite {

class ChildProcess;
struct ChildStart;
class StreamPump;

// How a child ended.
class ExitStatus {
 public:
  static ExitStatus exited(int code) { return ExitStatus(code, 0); }
  static ExitStatus signaled(int signal) { return ExitStatus(0, signal); }

  bool success() const noexcept { return signal_ == 0 && code_ == 0; }
  // The exit code; nullopt when the child was ended by a signal.
  std::optional<int> code() const noexcept;
  std::optional<int> signal() const noexcept;
  // "exit status: 1" or "signal: 9 (SIGKILL)"; "signal: N" for a number
  // without a name.
  std::string diagnostic() const;

 private:
  ExitStatus(int code, int signal) : code_(code), signal_(signal) {}
  int code_;
  int signal_;
};

struct CliOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// A child that could not be started.
struct StartError {
  std::error_code error;
  std::string detail;  // what was being done, when it is not the start itself
  // "No such file or directory (os error 2)", after "<detail>: " when there is one.
  std::string diagnostic() const;
};

// Files a child gets as its standard streams, opened in the child: the input
// for reading, the outputs created or truncated.
struct StreamFiles {
  std::filesystem::path stdin_path;
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
};

class CliCommand {
 public:
  explicit CliCommand(std::filesystem::path program);

  CliCommand& add_arg(std::string arg);
  CliCommand& set_env(std::string name, std::string value);
  CliCommand& remove_env(std::string name);
  CliCommand& set_stdin(std::string bytes);
  // Without a limit (the default) `run` waits as long as the child runs.
  CliCommand& set_time_limit(std::chrono::milliseconds limit);
  // The directory the child starts in; by default the suite's own.
  CliCommand& set_current_dir(std::filesystem::path dir);
  // A run by `run` that does not exit 0 writes `who`, how it ended and its
  // standard error to the calling test's output, shown when the test fails: a
  // wrapper in front of the program (valgrind) reports on standard error,
  // where the test's own message need not look.
  CliCommand& report_stderr_on_failure(std::string who);

  // Starts the child in its own process group with three pipes and the
  // current environment plus the edits (a later edit of a name wins), feeds
  // stdin (none set: an empty input), drains both outputs and waits. A
  // non-zero exit is not an error of `run`; a child that cannot be started
  // is. A child still running at the time limit is killed with its group and
  // the calling test fails with what it wrote; with a time limit set, the
  // pipes are also drained for at most two seconds once the child has
  // exited, so a descendant holding them cannot hang the run (what was read
  // is kept and a note says so). Reads the process environment, so only
  // under ENV_LOCK. A failure is reported at the caller's line.
  std::variant<CliOutput, StartError> run(
      harness::SourceLocation where = harness::SourceLocation::current()) const;

  // Starts the child as `run` does, with `files` as its standard streams
  // instead of pipes when given, and returns at once: its input, its outputs
  // and waiting for it are the caller's, and the time limit is not applied.
  // Reads the process environment, so only under ENV_LOCK.
  std::variant<ChildProcess, StartError> start(
      const std::optional<StreamFiles>& files = std::nullopt) const;
  // The same with the streams and wrapper of `how`, in the command's current
  // directory when one is set, else in `how`'s.
  std::variant<ChildProcess, StartError> start(ChildStart how) const;

  const std::filesystem::path& program() const noexcept { return program_; }
  const std::vector<std::string>& args() const noexcept { return args_; }
  const std::optional<std::chrono::milliseconds>& time_limit() const noexcept {
    return time_limit_;
  }

 private:
  // The current environment with the edits applied, as "NAME=VALUE" entries.
  std::variant<std::vector<std::string>, StartError> child_environment() const;
  // Moves the streams until the child exits; nullopt when it had to be killed
  // at the time limit.
  std::optional<ExitStatus> pump_until_exit(ChildProcess& child, StreamPump& pump) const;

  struct EnvEdit {
    std::string name;
    std::optional<std::string> value;  // nullopt: remove
  };
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<EnvEdit> env_edits_;
  std::optional<std::string> stdin_bytes_;
  std::optional<std::chrono::milliseconds> time_limit_;
  std::filesystem::path current_dir_;
  std::optional<std::string> stderr_reporter_;
};

// Runs `command`; a start error fails the calling test with
// "<context>: <system error>", at the caller's line.
CliOutput run_or_fail(const CliCommand& command, std::string_view context,
                      harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
