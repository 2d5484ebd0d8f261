#include "../posix/flush_file_data.hpp"

#include <fcntl.h>

namespace zem::platform::posix {

int flush_file_data(int fd) noexcept {
  // macOS's fsync and fdatasync leave the data in the drive's cache; only
  // F_FULLFSYNC asks the drive to write it.
  return ::fcntl(fd, F_FULLFSYNC);
}

}  // namespace zem::platform::posix
