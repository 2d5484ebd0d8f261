// Pipes for child processes, whose ends no other child may inherit.
#pragma once

#include <mutex>

namespace suite {

// Opens a pipe whose ends are close-on-exec (and non-blocking when asked), so
// that a child started by another thread never holds one open. The errno of a
// failure, or 0.
int open_cloexec_pipe(int (&ends)[2], bool non_blocking = false);

// Held while a child is started. Where a pipe cannot be made close-on-exec by
// the call that creates it, creating one holds this lock too, so that no child
// starts between the two calls; where it can, the lock holds nothing.
std::unique_lock<std::mutex> hold_pipes_from_children();

}  // namespace suite
