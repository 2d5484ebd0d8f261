// The name the process was started under (argv[0]), kept by
// command_line_arguments for systems that cannot name their executable
// otherwise; private to the POSIX sources.
#pragma once

#include <string>

namespace zem::platform::posix {

void keep_program_name(std::string name);

// Empty until command_line_arguments has run.
const std::string& kept_program_name();

}  // namespace zem::platform::posix
