// A home that zem on Windows and zem in WSL could both reach: a Windows drive
// seen from WSL (/mnt/c/...), or WSL's own file system seen from Windows
// (\\wsl.localhost\<distribution>\...). The two lock a home in ways that
// do not see each other (LockFileEx there, flock here, across WSL's file
// server), so each could announce the same upgrade: such a home is refused
// on the side that reaches it through the other system, and a home is
// always used by one system alone. Pure and portable, so that every system
// tests the reading of both.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zem::platform {

// One mount, as a line of Linux's mount table (mountinfo) gives it.
struct MountEntry {
  std::string type;     // "ext4", "9p", "drvfs"
  std::string source;   // "/dev/sda1", "C:\134"
  std::string options;  // the file system's own options
};

// The mount of the device `major`:`minor` in the text of a mountinfo file;
// the last one listed wins, as the last mount over a place hides the others.
std::optional<MountEntry> mount_of_device(std::string_view mountinfo, unsigned major,
                                          unsigned minor);

// Whether `mount` is how WSL shows a Windows drive: DrvFs, which WSL 1 mounts
// as type "drvfs" and WSL 2 serves over 9P (or virtiofs) with "drvfs" in its
// options or source.
bool is_windows_drive_mount(const MountEntry& mount);

// Whether the Windows path `path` (in any form zem takes, \\?\UNC\ too) lies
// on WSL's file server, \\wsl$ or \\wsl.localhost.
bool is_wsl_share_path(std::string_view path);

}  // namespace zem::platform
