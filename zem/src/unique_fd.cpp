#include "zem/unique_fd.hpp"

#include <unistd.h>

namespace zem {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) {
    // A failed close cannot be retried on Linux; the descriptor is gone either way.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace zem
