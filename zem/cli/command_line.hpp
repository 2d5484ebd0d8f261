// zem's full command line, parsed by CLI11.
#pragma once

namespace zem::cli {

// Parses `argv` with CLI11 and runs the chosen command; returns the exit code.
// Help, --version and usage errors are CLI11's.
int run_command_line(int argc, char** argv);

}  // namespace zem::cli
