#include "zem/platform/checked_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zem::platform {

namespace {

// SQLite seeds its own random numbers from this device; nothing else it
// opens may be one.
constexpr const char* kRandomDevice = "/dev/urandom";

bool acceptable(const char* path, int flags, const struct stat& info) {
  if (S_ISREG(info.st_mode)) {
    // Another user's file could be changed under zem; a second link would
    // let zem's writes land in another database.
    return info.st_uid == ::geteuid() && info.st_nlink == 1;
  }
  const bool read_only = (flags & O_ACCMODE) == O_RDONLY;
  if (S_ISDIR(info.st_mode)) {
    return read_only;
  }
  return S_ISCHR(info.st_mode) && read_only && std::strcmp(path, kRandomDevice) == 0;
}

int checked_open(const char* path, int flags, int mode) {
  // O_NONBLOCK: a FIFO there returns at once instead of waiting for a
  // writer; on a regular file or directory it changes nothing.
  const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    return fd;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !acceptable(path, flags, info)) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

}  // namespace

std::span<const SqliteSystemCall> sqlite_system_calls() noexcept {
  static const SqliteSystemCall calls[] = {
      {"open", reinterpret_cast<void (*)(void)>(&checked_open)}};
  return calls;
}

bool is_sqlite_open_refusal(int system_errno) noexcept {
  return system_errno == EPERM;
}

}  // namespace zem::platform
