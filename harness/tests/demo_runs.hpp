// Runs of the demo registry (harness_demo) as a child process, as the
// harness's own tests check them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_command.hpp"

namespace harness_tests {

using EnvEdits = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One finished run of the demo, in the terms the checks use.
struct DemoRun {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

DemoRun demo_run(const suite::ExitStatus& status, std::string out, std::string err);

// The demo with a predictable environment plus `env`, started through
// `launcher` (a program and its first arguments) when one is given.
suite::CliCommand demo_command(const std::vector<std::string>& args, const EnvEdits& env = {},
                               const std::vector<std::string>& launcher = {});

// Runs the demo to its end.
DemoRun demo(const std::vector<std::string>& args, const EnvEdits& env = {});

// The run's exit code and output, for a failed check's message.
std::string describe(const DemoRun& run);

}  // namespace harness_tests
