/*
 * Starts zem with the setup a ZemLaunch describes and polls the child until it ends or its time is
 * up. start_zem hands the running child to the caller, who passes it to wait_for_zem;
 * run_zem_within does both in one call.
 */
#include "zem_launch.hpp"

#include <algorithm>
#include <thread>
#include <variant>

#include "harness/assert.hpp"
#include "zem_command.hpp"

namespace suite {

ChildProcess start_zem(const ZemLaunch& launch, harness::SourceLocation where) {
  // Absolute, since a run may start in another working directory.
  CliCommand command = launch.with_runner ? zem_command(where)
                                          : CliCommand(std::filesystem::absolute(built_zem(where)));
  set_stop_hook_environment(command, launch.home);
  // Applied after the Stop-hook environment so that the launch's own entries win; an entry without
  // a value removes the variable.
  for (const auto& [name, value] : launch.env) {
    if (value) {
      command.set_env(name, *value);
    } else {
      command.remove_env(name);
    }
  }
  for (const std::string& arg : launch.args) {
    command.add_arg(arg);
  }
  std::variant<ChildProcess, StartError> started =
      command.start(ChildStart{launch.streams, launch.wrapper, launch.working_directory});
  if (const StartError* error = std::get_if<StartError>(&started)) {
    harness::fail("starting " + command.program().string() + ": " + error->diagnostic(), where);
  }
  return std::move(std::get<ChildProcess>(started));
}

ExitStatus wait_for_zem(ChildProcess& child, std::chrono::milliseconds limit,
                        harness::SourceLocation where) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (true) {
    // Asked before the deadline is checked, so a child that ended during the last pause still
    // counts as finished, even with the limit passed.
    if (const std::optional<ExitStatus> status = child.try_wait()) {
      return *status;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill_group();
      (void)child.wait();
      harness::fail("zem still ran after " + std::to_string(limit.count()) + " ms; killed it",
                    where);
    }
    std::this_thread::sleep_for(pause);
    // Short runs are noticed quickly and long ones cost little: the pause doubles from 100 to 3200
    // microseconds, then stays at 5000.
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

ExitStatus run_zem_within(const ZemLaunch& launch, std::chrono::milliseconds limit,
                          harness::SourceLocation where) {
  ChildProcess child = start_zem(launch, where);
  return wait_for_zem(child, limit, where);
}

}  // namespace suite
