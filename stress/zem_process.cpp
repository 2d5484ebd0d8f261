/*
 * Runs zem as a child in two ways. With files as its streams, start_zem hands back a running child
 * and wait_child polls it against a limit; run_zem chains the two. With a piped input,
 * run_zem_captured leaves feeding, draining and waiting to the command itself. The caller's source
 * location travels through each step so that a failure points at the test.
 */
#include "zem_process.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "harness/assert.hpp"
#include "zem_command.hpp"

namespace stress {

suite::ChildProcess start_zem(const ZemRun& run, harness::SourceLocation where) {
  suite::CliCommand command = suite::zem_command_for_home(run.home, where);
  for (const std::string& arg : run.args) {
    command.add_arg(arg);
  }
  std::variant<suite::ChildProcess, suite::StartError> started =
      command.start(suite::StreamFiles{run.stdin_path, run.stdout_path, run.stderr_path});
  if (const suite::StartError* error = std::get_if<suite::StartError>(&started)) {
    harness::fail("starting " + command.program().string() + ": " + error->diagnostic(), where);
  }
  return std::move(std::get<suite::ChildProcess>(started));
}

suite::ExitStatus wait_child(suite::ChildProcess& child, std::chrono::milliseconds limit,
                             harness::SourceLocation where) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (true) {
    // Asked before the deadline is looked at, so a child that ended during the last pause still
    // yields its status.
    if (const std::optional<suite::ExitStatus> status = child.try_wait()) {
      return *status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_group();
      (void)child.wait();
      harness::fail("zem still ran after " + std::to_string(limit.count()) + " ms; killed it",
                    where);
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles from 100 us through 3200 us and then stays at 5000 us: short runs are
    // noticed quickly, long ones cost few wake-ups.
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

suite::ExitStatus run_zem(const ZemRun& run, std::chrono::milliseconds limit,
                          harness::SourceLocation where) {
  suite::ChildProcess child = start_zem(run, where);
  return wait_child(child, limit, where);
}

suite::CliOutput run_zem_captured(const std::filesystem::path& home,
                                  const std::vector<std::string>& args, std::string_view input,
                                  const std::map<std::string, std::string>& env,
                                  harness::SourceLocation where) {
  suite::CliCommand command = suite::zem_command_for_home(home, where);
  for (const std::string& arg : args) {
    command.add_arg(arg);
  }
  // Applied after the suite's own settings, because the last edit of a name wins.
  for (const auto& [name, value] : env) {
    command.set_env(name, value);
  }
  command.set_stdin(std::string(input));
  return suite::run_or_fail(command, "zem subprocess", where);
}

bool all_lines_are_diagnostics(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // A last line without a line feed fails, and so does an empty line; empty text passes. The
    // npos test also guards the step below: npos + 1 wraps to 0, which would remove nothing and
    // loop forever.
    if (!text.starts_with("zem: ") || newline == std::string_view::npos) {
      return false;
    }
    text.remove_prefix(newline + 1);
  }
  return true;
}

}  // namespace stress
