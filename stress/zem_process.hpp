// Starting the built zem as a child: with files for its standard streams, so
// that many can run at once or be killed at any moment, or with pipes and its
// output captured.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "cli_command.hpp"
#include "harness/source_location.hpp"
#include "host_system.hpp"

namespace stress {

struct ZemRun {
  std::vector<std::string> args;  // after the program name
  std::filesystem::path home;     // VOR_HOME, CLAUDE_PLUGIN_ROOT and HOME
  std::filesystem::path stdin_path = suite::null_device();
  std::filesystem::path stdout_path = suite::null_device();
  std::filesystem::path stderr_path = suite::null_device();
};

// Starts zem, found and prefixed as the suite does it, with the suite's
// Stop-hook environment for `run.home` (suite::zem_command_for_home) and
// returns at once. Fails the test when the child cannot be started. The
// failures of these helpers are reported at the caller's line.
suite::ChildProcess start_zem(const ZemRun& run,
                              harness::SourceLocation where = harness::SourceLocation::current());

// Waits for `child`. A child still running after `limit` is killed and the
// test fails: zem must always end by itself.
suite::ExitStatus wait_child(suite::ChildProcess& child, std::chrono::milliseconds limit,
                             harness::SourceLocation where = harness::SourceLocation::current());

// Runs zem to its end (see start_zem and wait_child).
suite::ExitStatus run_zem(const ZemRun& run, std::chrono::milliseconds limit,
                          harness::SourceLocation where = harness::SourceLocation::current());

// Runs zem to its end with `input` on a pipe and both outputs captured,
// found, prefixed and given the environment as start_zem does, with `env` set
// on top. Fails the test when zem cannot be started.
suite::CliOutput run_zem_captured(
    const std::filesystem::path& home, const std::vector<std::string>& args,
    std::string_view input = {}, const std::map<std::string, std::string>& env = {},
    harness::SourceLocation where = harness::SourceLocation::current());

// Each line of `text` starts with "zem: " and ends in a line feed: all a
// Stop hook may write to standard error.
bool all_lines_are_diagnostics(std::string_view text);

}  // namespace stress
