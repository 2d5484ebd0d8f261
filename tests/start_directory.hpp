// Starting a child in another working directory, which POSIX's posix_spawn
// has no action for.
#pragma once

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace suite {

// Arranges for the child that `actions` and `argv` start to start in `dir`:
// an action where the system has one, else a shell that changes directory and
// executes the program in its place (same process). Returns the errno of a
// failure, or 0.
int start_in_directory(const std::filesystem::path& dir, posix_spawn_file_actions_t& actions,
                       std::vector<std::string>& argv);

}  // namespace suite
