// zem's entry: one parse of the command line, then the chosen command.
#include <chrono>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/hook_idle.hpp"
#include "zem/platform/hard_deadline.hpp"
#include "zem/platform/process.hpp"
#include "zem/run_budget.hpp"
#include "zem/status.hpp"
#include "zem/version_remind.hpp"

namespace {

// Help and version go to standard output; a failed write is an error there.
int print(std::string_view text, zem::Diagnostics& diagnostics) {
  try {
    zem::platform::write_standard_output(text);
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

// The last line of defence of a Stop hook: whatever holds it far past its
// budget (an open that blocks inside SQLite, a hung file system) ends with
// the process, with one line. Every instant of a run is crash-safe.
void arm_hard_deadline() {
  static_assert(zem::kHookIdleHardDeadline == std::chrono::milliseconds(2'000),
                "the line below names the deadline");
  zem::platform::arm_hard_deadline(
      zem::kHookIdleHardDeadline,
      "zem: hook-idle: still running after 2000 ms; ended here, anything pending waits for a "
      "later Stop hook\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened or printed: a closed standard stream must not
  // be handed to a file zem opens.
  zem::platform::prepare_process();

  using zem::cli::Action;
  const std::vector<std::string> texts = zem::platform::command_line_arguments(argc, argv);
  std::vector<const char*> arguments;
  arguments.reserve(texts.size());
  for (const std::string& text : texts) {
    arguments.push_back(text.c_str());
  }
  const zem::cli::CommandLine command = zem::cli::parse_command_line(
      arguments.empty() ? std::span<const char* const>()
                        : std::span<const char* const>(arguments).subspan(1));
  zem::StderrDiagnostics diagnostics;
  switch (command.action) {
    case Action::HookIdle:
      arm_hard_deadline();
      if (!command.problem.empty()) {
        diagnostics.report(command.problem);
      }
      return zem::run_hook_idle(diagnostics);
    case Action::VersionRemind:
      return zem::run_version_remind(command.version, diagnostics);
    case Action::Status:
      return zem::run_status(
          command.session ? std::optional<std::string>(*command.session) : std::nullopt,
          command.json, diagnostics);
    case Action::PrintHelp:
      return print(zem::cli::kHelpText, diagnostics);
    case Action::PrintVersion:
      return print("zem " + reported_version(diagnostics) + "\n", diagnostics);
    case Action::UsageError:
      break;
  }
  diagnostics.report(command.problem);
  zem::platform::write_standard_error(zem::cli::kUsageLine);
  return zem::cli::kUsageError;
}
