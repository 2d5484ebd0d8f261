// The zem command line: argument parsing only; the commands live in zem_core.
#include <CLI/CLI.hpp>
#include <csignal>
#include <string>
#include <string_view>

#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"
#include "zem/hook_idle.hpp"
#include "zem/version_remind.hpp"

int main(int argc, char** argv) {
  // A closed standard error must not turn a diagnostic into a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);

  // The Stop hook runs on every turn of the host; its plain form skips the
  // cost of building the parser. Any other command line goes through CLI11.
  if (argc == 2 && std::string_view(argv[1]) == "hook-idle") {
    zem::StderrDiagnostics diagnostics;
    return zem::run_hook_idle(diagnostics);
  }

  CLI::App app{"zem: the vor plug-in's version-change notice and Stop-hook helper", "zem"};
  app.set_version_flag("--version", [] {
    zem::CollectedDiagnostics ignored;
    return "zem " + zem::current_version(ignored).to_string();
  });
  app.require_subcommand(1);

  CLI::App* hook_idle =
      app.add_subcommand("hook-idle", "Stop hook: reads the hook's JSON on standard input");
  // A Stop hook must never fail its host, not even over stray arguments.
  hook_idle->allow_extras();

  std::string version;
  CLI::App* version_remind =
      app.add_subcommand("version-remind", "Record VERSION as the last seen version of zem");
  version_remind->add_option("version", version, "A SemVer 2.0.0 version, e.g. 1.10.9")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  zem::StderrDiagnostics diagnostics;
  if (hook_idle->parsed()) {
    if (!hook_idle->remaining().empty()) {
      diagnostics.report("hook-idle: ignoring unexpected arguments");
    }
    return zem::run_hook_idle(diagnostics);
  }
  return zem::run_version_remind(version, diagnostics);
}
