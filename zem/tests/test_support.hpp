// What zem's unit tests add to the suite frame (sandboxes, fixture files,
// spool readers, runs of the built zem): perches of other sessions, the
// pending-upgrade layout, and zem runs with extra variables or several at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli_command.hpp"

namespace zem_test {

// The suite's listener perch <home>/brevan/<name> for `session_id`, without
// its `ready` file when `ready` is false.
void make_perch(const std::filesystem::path& home, std::string_view name,
                std::string_view session_id, bool ready = true);

// A home laid out for an upgrade 1.10.9 -> 1.10.10: perch test-zem, the
// six-entry changelog and the sentinel {"version":"1.10.9"}.
void lay_out_pending_upgrade(const std::filesystem::path& home);

// `zem <args>` with the Stop-hook environment for `home` and `env` set on top.
// No zem test changes the process environment, so runs need no ENV_LOCK.
suite::CliCommand zem_command_for(const std::filesystem::path& home,
                                  const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env = {});

// Runs `command` with `input` on standard input and waits for it to end.
suite::CliOutput run_zem(suite::CliCommand command, std::string_view input = {});

// Starts `count` runs of `command` and waits for all; every run gets its
// input only once all have started, so they overlap.
std::vector<suite::CliOutput> run_zem_concurrently(std::size_t count,
                                                   const suite::CliCommand& command,
                                                   std::string_view input);

// Each line of `text` starts with "zem: ".
bool all_lines_are_diagnostics(std::string_view text);

}  // namespace zem_test
