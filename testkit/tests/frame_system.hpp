// What the test kit's own tests expect of each system, one source per system.
#pragma once

#include <cstdint>
#include <functional>

namespace testkit_tests {

// The end of a start error for a program that does not exist, and for a file
// that is not a program (on POSIX: one without execute permission).
extern const char* const NOT_FOUND_TEXT;
extern const char* const NOT_A_PROGRAM_TEXT;

// Whether an environment value may be any bytes (POSIX) or only text that
// converts to UTF-16 (Windows).
extern const bool ENVIRONMENT_HOLDS_BYTES;

// Runs `action` with SIGPIPE at its default action (terminate), so that a
// run only survives a closed input pipe on its own; Windows has no SIGPIPE.
void with_default_sigpipe(const std::function<void()>& action);

// Whether process `pid` has ended, waiting up to two seconds for it.
bool process_gone(std::int64_t pid);

// Ends process `pid`, if it still runs.
void kill_process(std::int64_t pid);

}  // namespace testkit_tests
