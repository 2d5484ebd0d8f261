/*
 * Turns the recorded settings into an argument list and an environment, starts the child and
 * collects its exit status and both outputs. The setters only store values; arguments and
 * environment edits are checked in start(), which returns a StartError before anything is spawned.
 * run() hands the child's pipes to a StreamPump, lets pump_until_exit() alternate between moving
 * bytes and checking for the exit, then drains what is left. Only after that does it report a
 * time-out, so the message can include the output.
 */
#include "cli_command.hpp"

#include <map>
#include <thread>

#include "child_process.hpp"
#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "host_system.hpp"
#include "stream_pump.hpp"
#include "text.hpp"

namespace suite {

namespace {

using Clock = StreamPump::Clock;
using namespace std::chrono_literals;

// How often a running child is checked for having exited while its pipes are
// still open (only matters when a descendant holds them, or for time limits).
constexpr auto EXIT_CHECK_INTERVAL = 50ms;
// Used when the pump has finished but a time limit still applies. The sleep alone then decides how
// late the exit is noticed, so it is kept short.
constexpr auto EXIT_CHECK_INTERVAL_PIPES_CLOSED = 5ms;
// With a time limit set, how long the pipes are drained once the child has
// exited, so that a descendant holding them cannot hang the suite. Without
// one, both streams are read to their end.
constexpr auto DRAIN_LIMIT = 2s;

StartError invalid_input(std::string detail) {
  return StartError{std::make_error_code(std::errc::invalid_argument), std::move(detail)};
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Adding 1000 to the remainder and dropping the first digit keeps the leading zeros of the
// fraction. 1050 ms leaves 50, which becomes "1050", then "050", then "05", giving "1.05 s"; 2000
// ms skips the branch and gives "2 s".
std::string seconds_text(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  std::string text = std::to_string(count / 1000);
  if (count % 1000 != 0) {
    std::string fraction = std::to_string(1000 + count % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace

// A signaled status stores 0 as its code, so the signal has to be tested first; otherwise a killed
// child would look like one that exited with 0.
std::optional<int> ExitStatus::code() const noexcept {
  if (signal_ != 0) {
    return std::nullopt;
  }
  return code_;
}

std::optional<int> ExitStatus::signal() const noexcept {
  if (signal_ == 0) {
    return std::nullopt;
  }
  return signal_;
}

std::string ExitStatus::diagnostic() const {
  if (signal_ == 0) {
    return "exit status: " + std::to_string(code_);
  }
  std::string text = "signal: " + std::to_string(signal_);
  // A number without a name yields null here, and the text then stays at the bare number.
  if (const char* name = signal_abbreviation(signal_)) {
    text += std::string(" (SIG") + name + ")";
  }
  return text;
}

std::string StartError::diagnostic() const {
  std::string text = os_error_text(error);
  return detail.empty() ? text : detail + ": " + text;
}

CliCommand::CliCommand(std::filesystem::path program) : program_(std::move(program)) {}

CliCommand& CliCommand::add_arg(std::string arg) {
  args_.push_back(std::move(arg));
  return *this;
}

CliCommand& CliCommand::set_env(std::string name, std::string value) {
  env_edits_.push_back(EnvEdit{std::move(name), std::move(value)});
  return *this;
}

// An absent value marks a removal. It differs from an empty string, which sets the variable to
// nothing.
CliCommand& CliCommand::remove_env(std::string name) {
  env_edits_.push_back(EnvEdit{std::move(name), std::nullopt});
  return *this;
}

CliCommand& CliCommand::set_stdin(std::string bytes) {
  stdin_bytes_ = std::move(bytes);
  return *this;
}

CliCommand& CliCommand::set_time_limit(std::chrono::milliseconds limit) {
  time_limit_ = limit;
  return *this;
}

CliCommand& CliCommand::set_current_dir(std::filesystem::path dir) {
  current_dir_ = std::move(dir);
  return *this;
}

CliCommand& CliCommand::report_stderr_on_failure(std::string who) {
  stderr_reporter_ = std::move(who);
  return *this;
}

std::variant<CliOutput, StartError> CliCommand::run(harness::SourceLocation where) const {
  std::variant<ChildProcess, StartError> spawned = start();
  if (StartError* error = std::get_if<StartError>(&spawned)) {
    return std::move(*error);
  }
  ChildProcess& child = std::get<ChildProcess>(spawned);
  // The pump takes over the parent's pipe ends, while the child itself stays in `spawned` and is
  // still waited for through it.
  StreamPump pump(std::move(child.pipes().stdin_write), stdin_bytes_,
                  std::move(child.pipes().stdout_read), std::move(child.pipes().stderr_read));
  const std::optional<ExitStatus> status = pump_until_exit(child, pump);

  // The drain time counts from here, after the child has ended, not from its start: with a limit
  // of 10 s a run can take about 12 s.
  const Clock::time_point drain_deadline =
      time_limit_ ? Clock::now() + DRAIN_LIMIT : Clock::time_point::max();
  if (!pump.pump_until(drain_deadline)) {
    pump.abandon();
    harness::print_line("note: " + utf8_of(program_) + " ended but its output pipes were still " +
                        "open " + seconds_text(DRAIN_LIMIT) +
                        " later (a process it started holds them); kept the output read so far");
  }
  // No status means pump_until_exit() killed the child at its deadline, which happens only with a
  // limit set, so time_limit_ can be dereferenced. The code below dereferences `status` and so
  // relies on fail() not returning.
  if (!status) {
    harness::fail(utf8_of(program_) + " was still running at its time limit of " +
                      seconds_text(*time_limit_) + "; killed it with its process group; stderr=" +
                      lossy_text(pump.stderr_bytes()) +
                      " stdout=" + lossy_text(pump.stdout_bytes()),
                  where);
  }
  // A read error leaves a note rather than failing the run; the exit status is still returned.
  for (const auto& [stream, error] : {std::pair{"standard output", pump.stdout_read_error()},
                                      std::pair{"standard error", pump.stderr_read_error()}}) {
    if (error) {
      harness::print_line(std::string("note: reading the ") + stream + " of " + utf8_of(program_) +
                          " failed (" + os_error_text(*error) + "); it is captured as empty");
    }
  }
  if (stderr_reporter_ && !status->success()) {
    harness::print_line(*stderr_reporter_ + ": " + utf8_of(program_) + " ended with " +
                        status->diagnostic() + "; its standard error:\n" +
                        lossy_text(pump.stderr_bytes()));
  }
  return CliOutput{*status, pump.stdout_bytes(), pump.stderr_bytes()};
}

// Without files `how` keeps its default streams, the pipes that run() moves into its pump.
std::variant<ChildProcess, StartError> CliCommand::start(
    const std::optional<StreamFiles>& files) const {
  ChildStart how;
  if (files) {
    how.streams = ChildProcess::streams_of(*files);
  }
  return start(std::move(how));
}

std::variant<ChildProcess, StartError> CliCommand::start(ChildStart how) const {
  std::vector<std::string> argv;
  argv.reserve(args_.size() + 1);
  argv.push_back(utf8_of(program_));
  argv.insert(argv.end(), args_.begin(), args_.end());
  // Arguments reach a program as NUL-terminated strings, so an embedded NUL would silently cut one
  // short. The program path is argv[0] and is checked too.
  for (const std::string& arg : argv) {
    if (has_nul(arg)) {
      return invalid_input("argument " + harness::debug_repr(arg) + " contains a NUL byte");
    }
  }
  std::variant<std::vector<std::string>, StartError> envp = child_environment();
  if (StartError* error = std::get_if<StartError>(&envp)) {
    return std::move(*error);
  }
  if (!current_dir_.empty()) {
    how.working_directory = current_dir_;
  }
  return ChildProcess::spawn(argv, std::get<std::vector<std::string>>(envp), how);
}

std::variant<std::vector<std::string>, StartError> CliCommand::child_environment() const {
  // The last edit of a name is the one that counts; names the system treats
  // as the same variable are one name.
  std::map<std::string, EnvEdit, std::less<>> final_edits;
  for (const EnvEdit& edit : env_edits_) {
    // The first '=' of an entry ends its name, so a name containing one would set a different
    // variable.
    if (edit.name.empty() || edit.name.find('=') != std::string::npos || has_nul(edit.name)) {
      return invalid_input("invalid environment variable name " + harness::debug_repr(edit.name));
    }
    if (edit.value && has_nul(*edit.value)) {
      return invalid_input("value of environment variable " + harness::debug_repr(edit.name) +
                           " contains a NUL byte");
    }
    // The key is the normalised name, but the edit keeps its own spelling, which is what the child
    // sees.
    final_edits.insert_or_assign(env_name_key(edit.name), edit);
  }
  std::vector<std::string> envp;
  // Inherited entries whose name was edited are dropped whether the edit sets or removes, and set
  // values are appended afterwards, so an edited name cannot appear twice. With "A=1" inherited
  // and A set to 2, only "A=2" is passed on.
  for (std::string& entry : process_environment()) {
    const std::string_view text(entry);
    if (final_edits.find(env_name_key(text.substr(0, text.find('=')))) == final_edits.end()) {
      envp.push_back(std::move(entry));
    }
  }
  for (const auto& [key, edit] : final_edits) {
    if (edit.value) {
      envp.push_back(edit.name + "=" + *edit.value);
    }
  }
  return envp;
}

// The deadline is fixed once on entry, so time spent pumping counts against it. Each round waits
// briefly, then checks for the exit, then for the deadline.
std::optional<ExitStatus> CliCommand::pump_until_exit(ChildProcess& child, StreamPump& pump) const {
  const std::optional<Clock::time_point> deadline =
      time_limit_ ? std::optional(Clock::now() + *time_limit_) : std::nullopt;
  while (true) {
    if (!pump.finished()) {
      const Clock::time_point wake = Clock::now() + EXIT_CHECK_INTERVAL;
      // Waking at the deadline at the latest keeps a limit shorter than the check interval exact.
      pump.pump_until(deadline ? std::min(wake, *deadline) : wake);
    } else if (!deadline) {
      // With the streams done and no limit there is nothing else to watch, so a blocking wait is
      // enough.
      return child.wait();
    } else {
      std::this_thread::sleep_until(
          std::min(Clock::now() + EXIT_CHECK_INTERVAL_PIPES_CLOSED, *deadline));
    }
    // Checked before the deadline, so a child that has already ended when the limit passes counts
    // as exited, not as timed out.
    if (std::optional<ExitStatus> status = child.try_wait()) {
      return status;
    }
    if (deadline && Clock::now() >= *deadline) {
      // The kill comes first because wait() would otherwise block on a child that is still
      // running.
      child.kill_group();
      (void)child.wait();
      return std::nullopt;
    }
  }
}

CliOutput run_or_fail(const CliCommand& command, std::string_view context,
                      harness::SourceLocation where) {
  // Only a failed start is turned into a test failure here; a non-zero exit is returned for the
  // caller to judge.
  std::variant<CliOutput, StartError> result = command.run(where);
  if (const StartError* error = std::get_if<StartError>(&result)) {
    harness::fail(std::string(context) + ": " + error->diagnostic(), where);
  }
  return std::move(std::get<CliOutput>(result));
}

}  // namespace suite
