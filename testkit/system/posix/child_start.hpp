// What starting a child with posix_spawn needs beyond the call itself: pipes
// whose ends no other child may inherit, and a start in another working
// directory, which posix_spawn has no portable action for.
#pragma once

#include <spawn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace suite {

// Opens a pipe whose ends are close-on-exec (and non-blocking when asked), so
// that a child started by another thread never holds one open. The errno of a
// failure, or 0. POSIX creates the pipe and sets the flags in two calls; the
// lock below keeps children from starting in between.
int open_cloexec_pipe(int (&ends)[2], bool non_blocking = false);

// Held while a child is started, so that no child starts between the two
// calls that create a close-on-exec pipe.
std::unique_lock<std::mutex> hold_pipes_from_children();

// Arranges for the child that `actions` and `argv` start to start in `dir`: a
// shell that changes directory and executes the program in its place (same
// process). Returns the errno of a failure, or 0.
int start_in_directory(const std::filesystem::path& dir, posix_spawn_file_actions_t& actions,
                       std::vector<std::string>& argv);

}  // namespace suite
