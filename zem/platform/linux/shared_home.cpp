// WSL shows Windows drives as mounts of their own type; /proc/self/mountinfo
// names the mount of the home's device. A home on one of Linux's own disk
// file systems is no such mount, and statfs says so without reading the table.
#include "../posix/shared_home.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

void refuse_home_shared_with_windows(int home_fd, dev_t device, std::string_view what) {
  struct statfs system {};
  if (::fstatfs(home_fd, &system) == 0) {
    switch (static_cast<unsigned long>(system.f_type)) {
      case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
        return;
      default:
        break;
    }
  }
  const auto mount = mount_of_device(mount_table(), major(device), minor(device));
  if (mount && is_windows_drive_mount(*mount)) {
    throw Error(std::string(what) + " is on a Windows drive (" + mount->type +
                "), which zem on Windows locks in a way zem in WSL cannot see; give WSL a home "
                "of its own (VOR_HOME); nothing done");
  }
}

}  // namespace zem::platform::posix
