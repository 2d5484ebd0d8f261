// The platform's FileStatus of a POSIX stat.
#pragma once

#include <sys/stat.h>

#include "zem/platform/file_status.hpp"

namespace zem::platform::posix {

FileStatus status_from_stat(const struct stat& info);

}  // namespace zem::platform::posix
