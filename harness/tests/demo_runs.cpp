/*
 * Builds the command line and environment for harness_demo, runs it through the suite's command
 * helpers and reduces the outcome to a DemoRun. demo chains the steps, while demo_command and
 * demo_run also serve callers that start and wait for the child themselves.
 */
#include "demo_runs.hpp"

#include <filesystem>

#include "host_system.hpp"

namespace harness_tests {

DemoRun demo_run(const suite::ExitStatus& status, std::string out, std::string err) {
  return DemoRun{status.code().value_or(-1), status.signal().value_or(0), std::move(out),
                 std::move(err)};
}

suite::CliCommand demo_command(const std::vector<std::string>& args, const EnvEdits& env,
                               const std::vector<std::string>& launcher) {
  const std::filesystem::path demo_path = suite::sibling_executable("harness_demo");
  suite::CliCommand command(launcher.empty() ? demo_path : std::filesystem::path(launcher.front()));
  for (std::size_t i = 1; i < launcher.size(); ++i)
    command.add_arg(launcher[i]);
  // A launcher of {"env", "-i"} yields: env -i <demo path> <args>.
  if (!launcher.empty())
    command.add_arg(demo_path.string());
  for (const std::string& arg : args)
    command.add_arg(arg);
  // Variables inherited from the caller's shell are dropped before `env` is applied; in the
  // opposite order this would undo the requested edits.
  for (const char* name :
       {"VOR_TEST_THREADS", "VOR_DEMO_SLOW_MS", "VOR_DEMO_MEET", "VOR_DEMO_ALONE", "VOR_DEMO_MARK"})
    command.remove_env(name);
  for (const auto& [name, value] : env) {
    if (value)
      command.set_env(name, *value);
    else
      command.remove_env(name);
  }
  return command;
}

DemoRun demo(const std::vector<std::string>& args, const EnvEdits& env) {
  suite::CliOutput output = suite::run_or_fail(demo_command(args, env), "harness_demo");
  return demo_run(output.status, std::move(output.stdout_bytes), std::move(output.stderr_bytes));
}

std::string describe(const DemoRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout\n" + run.out + "--- stderr\n" +
         run.err;
}

}  // namespace harness_tests
