// How the suite shows the exit of a program that called abort(), one source
// per system.
#pragma once

namespace fault_tests {

// "-1" on POSIX, where SIGABRT leaves no exit code; "3" on Windows, the code
// its C runtime's abort() exits with.
extern const char* const ABORTED_CODE_SHOWN;

}  // namespace fault_tests
