// zem's entry: one parse of the command line, then the chosen command.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "command_line.hpp"
#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/hook_idle.hpp"
#include "zem/standard_descriptors.hpp"
#include "zem/version_remind.hpp"

namespace {

// Help and version go to standard output; a failed write is an error there.
int print(std::string_view text, zem::Diagnostics& diagnostics) {
  try {
    zem::write_all(STDOUT_FILENO, text, "standard output");
    return 0;
  } catch (const std::exception& error) {
    diagnostics.report(error.what());
    return 1;
  }
}

// The version zem reports for itself; with an override that is not SemVer,
// which no command acts on, the compiled version, and why.
std::string reported_version(zem::Diagnostics& diagnostics) {
  try {
    return zem::current_version().to_string();
  } catch (const zem::Error& error) {
    diagnostics.report(error.what());
    return std::string(zem::compiled_version());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened or printed: a closed 0, 1 or 2 must not be
  // handed to a file zem opens.
  zem::make_standard_descriptors_safe();
  // A closed standard error must not turn a diagnostic into a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);

  using zem::cli::Action;
  const auto arguments = std::span<const char* const>(argv, static_cast<std::size_t>(argc));
  const zem::cli::CommandLine command =
      zem::cli::parse_command_line(arguments.empty() ? arguments : arguments.subspan(1));
  zem::StderrDiagnostics diagnostics;
  switch (command.action) {
    case Action::HookIdle:
      if (!command.problem.empty()) {
        diagnostics.report(command.problem);
      }
      return zem::run_hook_idle(diagnostics);
    case Action::VersionRemind:
      return zem::run_version_remind(command.version, diagnostics);
    case Action::PrintHelp:
      return print(zem::cli::kHelpText, diagnostics);
    case Action::PrintVersion:
      return print("zem " + reported_version(diagnostics) + "\n", diagnostics);
    case Action::UsageError:
      break;
  }
  diagnostics.report(command.problem);
  try {
    zem::write_all(STDERR_FILENO, zem::cli::kUsageLine, "standard error");
  } catch (const std::exception&) {
    // Standard error is where this would have been reported.
  }
  return zem::cli::kUsageError;
}
