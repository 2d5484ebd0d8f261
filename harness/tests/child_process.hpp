// Runs a program to completion with its standard output and error captured.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness_tests {

struct ChildResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string out;
  std::string err;
};

struct ChildOptions {
  // Set (value) or removed (nullopt) on top of the inherited environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Close our end of the child's stdout pipe at once, as a reader that went away.
  bool close_stdout_early = false;
};

// Throws std::system_error when the child cannot be started or read.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// The path of `name` in the directory of the running executable.
std::string sibling_executable(const std::string& name);

}  // namespace harness_tests
