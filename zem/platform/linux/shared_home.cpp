// WSL shows Windows drives as mounts of their own type; /proc/self/mountinfo
// names the mount of the home's device.
#include "../posix/shared_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/shared_home.hpp"

namespace zem::platform::posix {

namespace {

// The mount table, or nothing when it cannot be read; at most 4 MiB, far
// more than any system's.
std::string mount_table() {
  const File table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!table) {
    return text;
  }
  char chunk[16384];
  while (text.size() < (4u << 20)) {
    const ssize_t got = ::read(table.native(), chunk, sizeof chunk);
    if (got <= 0) {
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

void refuse_home_shared_with_windows(int home_fd, std::string_view what) {
  struct stat info {};
  if (::fstat(home_fd, &info) != 0) {
    return;  // the caller has examined it already
  }
  const auto mount = mount_of_device(mount_table(), major(info.st_dev), minor(info.st_dev));
  if (mount && is_windows_drive_mount(*mount)) {
    throw Error(std::string(what) + " is on a Windows drive (" + mount->type +
                "), which zem on Windows locks in a way zem in WSL cannot see; give WSL a home "
                "of its own (VOR_HOME); nothing done");
  }
}

}  // namespace zem::platform::posix
