// Finding the freshly built `zem` and building the commands that run it.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "cli_command.hpp"
#include "harness/source_location.hpp"

namespace suite {

// The candidate path is not a regular file (missing, a directory, ...).
struct ZemNotFound {
  std::filesystem::path path;
  std::error_code error;
  // "no zem executable at \"<path>\": Is a directory (os error 21)"
  std::string diagnostic() const;
};

// VOR_BIN_EXE_zem, else `zem` beside the running executable (one level up when
// that directory is named `deps`). No candidate at all fails the calling test.
std::variant<std::filesystem::path, ZemNotFound> locate_zem_executable(
    harness::SourceLocation where = harness::SourceLocation::current());

// The same lookup for a test executable at `running_executable`.
std::variant<std::filesystem::path, ZemNotFound> locate_zem_executable_for(
    const std::filesystem::path& running_executable,
    harness::SourceLocation where = harness::SourceLocation::current());

// Where `zem` would lie beside `running_executable`: its directory, or that
// directory's parent when the directory is named `deps`.
std::filesystem::path zem_path_beside(const std::filesystem::path& running_executable);

// locate_zem_executable's answer; a lookup error fails the calling test with
// "zem binary must be built: ...", at the caller's line.
std::filesystem::path built_zem(harness::SourceLocation where = harness::SourceLocation::current());

// A command for `zem` itself, prefixed by VOR_TEST_RUNNER when that is set and
// not empty (split at single spaces: the first word is the program, the others
// its leading arguments; a run that fails shows the runner's standard error in
// the test's output). VOR_TEST_CHILD_TIMEOUT (seconds, a positive number)
// sets a time limit on the run. A lookup error fails the calling test with
// "zem binary must be built: ...". Failures are reported at the caller's line.
CliCommand zem_command(harness::SourceLocation where = harness::SourceLocation::current());

// The variables of the host's own session that change what zem does; a
// Stop-hook environment of the tests has none of them (bench/run.sh and
// bench/floors.sh unset the same list).
inline constexpr std::array<std::string_view, 4> kHostSessionVariables = {
    "ZEM_ECHO_COMMUNE", "ZEM_SESSION_ID", "ZEM_HANDOFF_CHILD", "ZEM_SKIP_RESUME"};

// Gives `command` the Stop-hook environment for `home`: VOR_HOME,
// CLAUDE_PLUGIN_ROOT, HOME and USERPROFILE at `home`, the version 1.10.10,
// and none of kHostSessionVariables. Edits made after it win.
CliCommand& set_stop_hook_environment(CliCommand& command, const std::filesystem::path& home);

// `zem` with the Stop-hook environment for `home`, no arguments yet.
CliCommand zem_command_for_home(const std::filesystem::path& home,
                                harness::SourceLocation where = harness::SourceLocation::current());

// `zem hook-idle` with the Stop-hook environment for `home`; stdin not set yet.
CliCommand hook_idle_command(const std::filesystem::path& home,
                             harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
