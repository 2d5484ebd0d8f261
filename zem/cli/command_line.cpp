// zem's full command line. This file is the only one that includes CLI11: its
// headers define validator objects and pull in <iostream>, whose constructors
// (the standard streams and the classic locale) would otherwise run on every
// start. In the static build they run only when this parser is needed (see
// deferred_init.ld and main.cpp). Nothing else depends on them: any other file
// that includes <iostream> constructs the standard streams at start itself.
#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <string>

#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/hook_idle.hpp"
#include "zem/version_remind.hpp"

namespace zem::cli {

int run_command_line(int argc, char** argv) {
  CLI::App app{"zem: the vor plug-in's version-change notice and Stop-hook helper", "zem"};
  app.set_version_flag("--version", [] {
    try {
      return "zem " + zem::current_version().to_string();
    } catch (const zem::Error&) {
      return "zem " + std::string(zem::compiled_version());
    }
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

}  // namespace zem::cli
