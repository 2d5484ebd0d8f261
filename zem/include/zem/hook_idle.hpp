// `zem hook-idle`: the host's Stop hook.
#pragma once

#include "zem/diagnostics.hpp"

namespace zem {

// Runs the Stop hook: the echo-commune guard (ZEM_ECHO_COMMUNE=1 ends the run
// before anything else), the Stop-hook input on standard input
// (stop_hook_active ends it before any write), then the version check.
// Writes nothing to standard output; every problem becomes one diagnostic and
// the exit code is always 0, because a Stop hook must never break its host.
int run_hook_idle(Diagnostics& diagnostics) noexcept;

}  // namespace zem
