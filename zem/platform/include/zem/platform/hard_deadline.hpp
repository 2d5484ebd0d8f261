// The last bound on a run: waits that nothing else bounds (an open that
// blocks inside a library, a hung file system) end with the process.
#pragma once

#include <chrono>
#include <string_view>

namespace zem::platform {

// From now on, a process still running `after` from now writes `line` to
// standard error and exits with status 0 at once, whatever it is doing, as
// _exit does: nothing is flushed or unwound. Call it once; best effort.
// POSIX: a SIGALRM timer. Windows: a thread of its own that waits.
void arm_hard_deadline(std::chrono::milliseconds after, std::string_view line) noexcept;

}  // namespace zem::platform
