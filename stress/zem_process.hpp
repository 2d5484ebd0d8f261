// zem run to its end with its output captured, and what a Stop hook may say.
// Runs the test drives itself start through the kit (zem_launch.hpp).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.hpp"
#include "harness/source_location.hpp"

namespace stress {

// Runs zem to its end with `input` on a pipe and both outputs captured,
// found, prefixed and given the Stop-hook environment as the kit's
// zem_command_for_home does, with `env` set on top. Fails the test when zem cannot be started.
suite::CliOutput run_zem_captured(
    const std::filesystem::path& home, const std::vector<std::string>& args,
    std::string_view input = {}, const std::map<std::string, std::string>& env = {},
    harness::SourceLocation where = harness::SourceLocation::current());

// Each line of `text` starts with "zem: " and ends in a line feed: all a
// Stop hook may write to standard error.
bool all_lines_are_diagnostics(std::string_view text);

}  // namespace stress
