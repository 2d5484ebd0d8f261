// Starting the built zem as a child the test drives itself: its standard
// streams, a wrapper in front, its directory and environment chosen one by
// one, and waiting for it with a limit. Runs that only need zem's output use
// CliCommand::run on zem_command_for_home instead.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "cli_command.hpp"
#include "harness/source_location.hpp"

namespace suite {

struct ZemLaunch {
  std::vector<std::string> args;  // after the program name
  // The Stop-hook environment for `home` (set_stop_hook_environment); `env`
  // is applied on top (nothing: unset).
  std::filesystem::path home;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::array<StreamSource, 3> streams{};    // fresh pipes unless chosen
  std::vector<std::string> wrapper;         // strace, setpriv: before everything else
  std::filesystem::path working_directory;  // empty: the test's own
  // VOR_TEST_RUNNER in front of zem (zem_command). Off for runs that hand zem
  // descriptors or trace it, which a memory checker in between would disturb.
  bool with_runner = true;
};

// Starts zem as `launch` says and returns at once. Fails the test when the
// child cannot be started, at the caller's line.
ChildProcess start_zem(const ZemLaunch& launch,
                       harness::SourceLocation where = harness::SourceLocation::current());

// Waits for `child`. A child still running after `limit` is killed with its
// group and the test fails: zem must always end by itself.
ExitStatus wait_for_zem(ChildProcess& child, std::chrono::milliseconds limit,
                        harness::SourceLocation where = harness::SourceLocation::current());

// Starts zem and waits for its end, as the two above do.
ExitStatus run_zem_within(const ZemLaunch& launch, std::chrono::milliseconds limit,
                          harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
