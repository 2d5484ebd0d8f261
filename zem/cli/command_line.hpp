// zem's command line, parsed by hand: two commands, one positional and two
// options need no parser library, and parsing builds nothing at start-up.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zem::cli {

enum class Action { HookIdle, VersionRemind, Status, PrintHelp, PrintVersion, UsageError };

struct CommandLine {
  Action action = Action::UsageError;
  // VersionRemind: the version argument, unchecked.
  std::string_view version;
  // UsageError: what is wrong. HookIdle: a note about ignored arguments, or empty.
  std::string problem;
  // Status: the session asked about (--session ID), and --format json.
  std::optional<std::string_view> session = std::nullopt;
  bool json = false;
};

// Exit code of a command line zem cannot run.
inline constexpr int kUsageError = 2;

// The one line every usage error ends with, on standard error.
inline constexpr std::string_view kUsageLine =
    "usage: zem hook-idle | zem version-remind [--] VERSION | zem status [--session ID] "
    "[--format text|json] | zem --help | zem --version\n";

// What `zem --help` prints on standard output.
inline constexpr std::string_view kHelpText =
    "usage: zem COMMAND\n"
    "\n"
    "commands:\n"
    "  hook-idle                    the host's Stop hook; reads its JSON on standard input\n"
    "  version-remind [--] VERSION  record VERSION (SemVer 2.0.0) as the last seen version\n"
    "  status [--session ID] [--format text|json]\n"
    "                               what zem knows: the home, the versions, a pending\n"
    "                               notice, the perches (and the one session ID's Stop\n"
    "                               hook would use); only reads\n"
    "\n"
    "options:\n"
    "  -h, --help  print this help\n"
    "  --version   print zem's version\n";

// Reads `arguments` (argv without the program name). `hook-idle` takes
// whatever follows it: a Stop hook must never fail its host over stray
// arguments, so they only earn a note.
CommandLine parse_command_line(std::span<const char* const> arguments);

}  // namespace zem::cli
