// Refusing a home that zem on Windows could use as well (shared_home.hpp);
// private to the POSIX sources.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace zem::platform::posix {

// Throws Error naming `what` when the open directory `home_fd`, on `device`, lies on a
// Windows drive as WSL shows it. Nothing where the system has no WSL, or its
// mounts cannot be read.
void refuse_home_shared_with_windows(int home_fd, dev_t device, std::string_view what);

}  // namespace zem::platform::posix
