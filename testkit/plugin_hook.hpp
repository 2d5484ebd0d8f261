// The Stop hook a plug-in directory declares in hooks/hooks.json, and the
// command a host makes of it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli_command.hpp"
#include "harness/source_location.hpp"

namespace suite {

struct DeclaredStopHook {
  std::string command;  // as declared, ${CLAUDE_PLUGIN_ROOT} still in it
  std::chrono::seconds timeout;
};

// The one command hook that `<plugin_root>/hooks/hooks.json` declares for Stop.
// Fails the calling test, naming the file, when it cannot be read, is not
// JSON, declares no such hook or more than one, or gives no time-out as a
// positive whole number of seconds.
DeclaredStopHook read_declared_stop_hook(
    const std::filesystem::path& plugin_root,
    harness::SourceLocation where = harness::SourceLocation::current());

// `command` with every ${CLAUDE_PLUGIN_ROOT} replaced by `plugin_root`, as the
// host substitutes it before it hands the command to a shell.
std::string substitute_plugin_root(std::string_view command,
                                   const std::filesystem::path& plugin_root);

// `sh -c COMMAND` as the host runs a hook: COMMAND substituted, and
// CLAUDE_PLUGIN_ROOT set to `plugin_root` in its environment. POSIX only.
CliCommand host_hook_command(std::string_view command, const std::filesystem::path& plugin_root);

}  // namespace suite
