// zem's command line, parsed in-process: every form the CLI accepts or refuses.
#include <string>
#include <vector>

#include "command_line.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"

namespace {

using zem::cli::Action;

// "hook-idle", "hook-idle (note)", "version-remind V", "status [session S] [json]", "help",
// "version" or "usage: problem".
std::string summary(const zem::cli::CommandLine& command) {
  // No default label: an action without a case of its own leaves the switch and ends in the "?"
  // below, which no row of the table expects.
  switch (command.action) {
    case Action::HookIdle:
      // Extra arguments don't make hook-idle a usage error: the action stays HookIdle and the
      // problem only travels with it, hence the separate spelling in parentheses.
      return command.problem.empty() ? "hook-idle" : "hook-idle (" + command.problem + ")";
    case Action::VersionRemind:
      // Shown as parsed, valid or not. An empty version leaves a trailing space, which tells it
      // from a missing one, a usage error.
      return "version-remind " + std::string(command.version);
    case Action::Status:
      // An empty session still prints " session ", so it differs from no session at all. Text
      // output adds nothing, so a row can't tell --format text from the default.
      return std::string("status") +
             (command.session ? " session " + std::string(*command.session) : "") +
             (command.json ? " json" : "");
    case Action::PrintHelp:
      return "help";
    case Action::PrintVersion:
      return "version";
    case Action::UsageError:
      return "usage: " + command.problem;
  }
  return "?";
}

// Compares one summary line per row, which checks the action, its values and the exact wording of
// a problem at once.
VOR_TEST("command_line::tests::parse_table") {
  struct Case {
    std::vector<const char*> arguments;
    const char* expected;
  };
  // After "--" the next argument is a value even when it starts with a dash: "-- -1.0.0" gives
  // version -1.0.0, while -1.0.0 alone is an unknown option. An option's value is likewise taken
  // as it stands, so --session --format names the session "--format".
  const Case cases[] = {
      {{"hook-idle"}, "hook-idle"},
      // A Stop hook runs whatever follows it, options and "--" included.
      {{"hook-idle", "--", "x"}, "hook-idle (hook-idle: ignoring unexpected arguments)"},
      {{"hook-idle", "--help"}, "hook-idle (hook-idle: ignoring unexpected arguments)"},
      {{"version-remind", "1.10.9"}, "version-remind 1.10.9"},
      {{"version-remind", "not-a-version"}, "version-remind not-a-version"},
      {{"version-remind", ""}, "version-remind "},
      {{"version-remind", "hook-idle"}, "version-remind hook-idle"},
      {{"version-remind", "-"}, "version-remind -"},
      {{"version-remind", "--", "-1.0.0"}, "version-remind -1.0.0"},
      {{"version-remind", "--", "--"}, "version-remind --"},
      {{"version-remind", "--help"}, "help"},
      {{"version-remind"}, "usage: version-remind: missing VERSION"},
      {{"version-remind", "--"}, "usage: version-remind: missing VERSION"},
      {{"version-remind", "1.0.0", "2.0.0"}, "usage: version-remind: unexpected argument 2.0.0"},
      {{"version-remind", "-1.0.0"}, "usage: version-remind: unknown option -1.0.0"},
      {{"version-remind", "1.0.0", "--force"}, "usage: version-remind: unknown option --force"},
      {{"status"}, "status"},
      {{"status", "--session", "abc", "--format", "json"}, "status session abc json"},
      {{"status", "--format", "text", "--session", "--format"}, "status session --format"},
      {{"status", "--session", ""}, "status session "},
      {{"status", "--help"}, "help"},
      {{"status", "--session"}, "usage: status: --session needs a value"},
      {{"status", "--format", "yaml"}, "usage: status: unknown format yaml (text or json)"},
      {{"status", "--format", "json", "--format", "json"}, "usage: status: --format given twice"},
      {{"status", "--session", "a", "--session", "b"}, "usage: status: --session given twice"},
      {{"status", "--verbose"}, "usage: status: unknown option --verbose"},
      {{"status", "abc"}, "usage: status: unexpected argument abc"},
      {{"--help"}, "help"},
      {{"-h"}, "help"},
      {{"--version"}, "version"},
      {{"--version", "x"}, "usage: --version takes no arguments"},
      {{}, "usage: no command given"},
      {{"hook_idle"}, "usage: unknown command hook_idle"},
      {{"--verbose"}, "usage: unknown option --verbose"},
      {{""}, "usage: unknown command "},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const char* argument : c.arguments) {
      // The quotes keep an empty argument visible as '' and make the label non-empty after the
      // first argument, so each later one gets its space.
      label += std::string(label.empty() ? "" : " ") + "'" + argument + "'";
    }
    VOR_ASSERT_EQ(summary(zem::cli::parse_command_line(c.arguments)), std::string(c.expected),
                  label);
  }
}

}  // namespace
