/*
 * Turns the program's arguments into one CommandLine and leaves printing and exiting to the
 * caller. The first argument, which must not be the program name, selects the command, and the
 * arguments after it go to that command's own parser where it has one. Parsers read left to right
 * and return at the first error or help request, so whichever comes first wins.
 */
#include "command_line.hpp"

namespace zem::cli {

namespace {

bool is_help(std::string_view argument) {
  return argument == "-h" || argument == "--help";
}

CommandLine usage_error(std::string problem) {
  return {Action::UsageError, {}, std::move(problem)};
}

// `status [--session ID] [--format text|json]`, each option once, its value
// the next argument; or help.
CommandLine parse_status(std::span<const char* const> arguments) {
  CommandLine command{Action::Status, {}, {}};
  // After `--format text` json is false, which would not show that the option was given, so
  // repeats need their own flag.
  bool format_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument(arguments[i]);
    if (is_help(argument)) {
      return {Action::PrintHelp, {}, {}};
    }
    if (argument != "--session" && argument != "--format") {
      // A lone "-" or an empty string is reported as an argument, not an option.
      return usage_error(argument.size() > 1 && argument.front() == '-'
                             ? "status: unknown option " + std::string(argument)
                             : "status: unexpected argument " + std::string(argument));
    }
    if (i + 1 == arguments.size()) {
      return usage_error("status: " + std::string(argument) + " needs a value");
    }
    // The extra increment steps over the value: in `--session a --format json` i is 0, then 2.
    // Values are not checked for dashes, so `--session --help` names a session "--help".
    const std::string_view value(arguments[++i]);
    if (argument == "--session") {
      if (command.session) {
        return usage_error("status: --session given twice");
      }
      command.session = value;
    } else {
      if (format_given) {
        return usage_error("status: --format given twice");
      }
      if (value != "text" && value != "json") {
        return usage_error("status: unknown format " + std::string(value) + " (text or json)");
      }
      format_given = true;
      command.json = value == "json";
    }
  }
  return command;
}

// `version-remind [--] VERSION`, or help. An argument starting with '-' is an
// option until `--`; no SemVer version starts with one.
CommandLine parse_version_remind(std::span<const char* const> arguments) {
  std::string_view version;
  // An empty argument counts as a VERSION, so emptiness cannot mean "missing".
  bool have_version = false;
  bool options_ended = false;
  for (const char* raw : arguments) {
    const std::string_view argument(raw);
    // Only the first `--` is dropped; `-- --` yields the version "--".
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && is_help(argument)) {
      return {Action::PrintHelp, {}, {}};
    } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      return usage_error("version-remind: unknown option " + std::string(argument));
    } else if (have_version) {
      return usage_error("version-remind: unexpected argument " + std::string(argument));
    } else {
      version = argument;
      have_version = true;
    }
  }
  if (!have_version) {
    return usage_error("version-remind: missing VERSION");
  }
  return {Action::VersionRemind, version, {}};
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> arguments) {
  if (arguments.empty()) {
    return usage_error("no command given");
  }
  const std::string_view first(arguments.front());
  const auto rest = arguments.subspan(1);
  if (first == "hook-idle") {
    // Extra arguments leave the action at HookIdle and only add a message.
    return {Action::HookIdle, {}, rest.empty() ? "" : "hook-idle: ignoring unexpected arguments"};
  }
  if (first == "version-remind") {
    return parse_version_remind(rest);
  }
  if (first == "status") {
    return parse_status(rest);
  }
  if (is_help(first) || first == "--version") {
    // `--help status` is therefore an error, while `status --help` prints help.
    if (!rest.empty()) {
      return usage_error(std::string(first) + " takes no arguments");
    }
    return {is_help(first) ? Action::PrintHelp : Action::PrintVersion, {}, {}};
  }
  if (first.size() > 1 && first.front() == '-') {
    return usage_error("unknown option " + std::string(first));
  }
  return usage_error("unknown command " + std::string(first));
}

}  // namespace zem::cli
