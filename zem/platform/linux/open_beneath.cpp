// Linux 5.6+ opens a path beneath a directory in one call that refuses every
// link on the way (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): one
// system call where the walk takes one per component.
#include "../posix/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zem::platform::posix {

std::optional<OpenedFile> open_beneath_in_one_step(int dir_fd, std::string_view relative) {
  // Older kernels (ENOSYS) and seccomp filters (EPERM) refuse the call for
  // good: stop asking.
  static std::atomic<bool> unsupported{false};
  if (unsupported.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  const std::string path(relative);
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EPERM) {
      unsupported.store(true, std::memory_order_relaxed);
      return std::nullopt;
    }
    if (errno == ENOENT) {
      return OpenedFile{Found::Missing, File()};
    }
    return std::nullopt;
  }
  File file(static_cast<int>(fd));
  struct stat info {};
  if (::fstat(file.native(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return OpenedFile{Found::Opened, std::move(file)};
}

}  // namespace zem::platform::posix
