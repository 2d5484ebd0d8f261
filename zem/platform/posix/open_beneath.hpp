// Opening a file beneath a directory in one system call, where the system has
// one that refuses links on the whole way; private to the POSIX sources.
#pragma once

#include <optional>
#include <string_view>

#include "zem/platform/file.hpp"

namespace zem::platform::posix {

// Opens the regular file `relative` beneath the directory `dir_fd`, refusing
// every link, when the system can do so in one step and the answer is plain
// (opened, or nothing there). Nothing otherwise: the caller then walks
// component by component, which also tells the other cases apart.
std::optional<OpenedFile> open_beneath_in_one_step(int dir_fd, std::string_view relative);

}  // namespace zem::platform::posix
