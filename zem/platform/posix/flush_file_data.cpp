/*
 * fdatasync also stores metadata needed to read the data back, such as size.
 */
#include "flush_file_data.hpp"

#include <unistd.h>

namespace zem::platform::posix {

int flush_file_data(int fd) noexcept {
  return ::fdatasync(fd);
}

}  // namespace zem::platform::posix
