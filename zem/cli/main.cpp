// zem's entry: the two commands' plain forms run at once; anything else goes
// to the CLI11 parser in command_line.cpp.
#include <csignal>
#include <string_view>

#include "command_line.hpp"
#include "zem/diagnostics.hpp"
#include "zem/hook_idle.hpp"
#include "zem/version_remind.hpp"

// The table deferred_init.ld fills with command_line.cpp's static
// constructors. The entries have the type the C runtime calls .init_array
// entries through. Without that script (builds that are not fully static) the
// symbols stay undefined, the table is empty, and the constructors have
// already run before main.
using StaticConstructor = void (*)(int, char**, char**);
extern "C" {
extern const StaticConstructor zem_deferred_init_begin[] __attribute__((weak));
extern const StaticConstructor zem_deferred_init_end[] __attribute__((weak));
}

namespace {

void run_deferred_static_constructors(int argc, char** argv, char** envp) {
  for (const StaticConstructor* entry = zem_deferred_init_begin; entry != zem_deferred_init_end;
       ++entry) {
    (*entry)(argc, argv, envp);
  }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  // A closed standard error must not turn a diagnostic into a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);

  // The Stop hook runs on every turn of the host: its plain form, and that of
  // version-remind, neither builds the parser nor constructs what the parser
  // needs. A lone argument after version-remind that is not an option is what
  // CLI11 would take as the version.
  if (argc == 2 && std::string_view(argv[1]) == "hook-idle") {
    zem::StderrDiagnostics diagnostics;
    return zem::run_hook_idle(diagnostics);
  }
  if (argc == 3 && std::string_view(argv[1]) == "version-remind" && argv[2][0] != '-') {
    zem::StderrDiagnostics diagnostics;
    return zem::run_version_remind(argv[2], diagnostics);
  }

  run_deferred_static_constructors(argc, argv, envp);
  return zem::cli::run_command_line(argc, argv);
}
