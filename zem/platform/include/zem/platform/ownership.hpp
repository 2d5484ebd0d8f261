// Who may change a directory: whether links found in it can be trusted to
// have been made by the user zem runs as.
#pragma once

#include <filesystem>

namespace zem::platform {

// Whether the directory `dir` (links in its path followed) belongs to the
// user this process runs as and nobody else may create or replace entries in
// it (no group or other write permission). False when it cannot be examined.
// Windows answers false: its access lists are not checked, so links there
// stay refused.
bool only_this_user_can_write(const std::filesystem::path& dir) noexcept;

}  // namespace zem::platform
