// A home that zem on Windows and zem in WSL could both reach is refused on
// the side that reaches it through the other system; how each side tells,
// on every system.
#include <optional>
#include <string>
#include <string_view>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/platform/shared_home.hpp"

namespace {

namespace platform = zem::platform;

// A WSL 2 mount table: the distribution's disk, a Windows drive over 9P, a
// virtual machine's own 9P share, and a drive mounted again over itself.
constexpr std::string_view kWsl2 =
    "22 27 0:20 / /sys rw,nosuid,nodev,noexec,noatime shared:2 - sysfs sysfs rw\n"
    "27 1 8:32 / / rw,relatime shared:1 - ext4 /dev/sdc rw,discard,errors=remount-ro\n"
    "85 27 0:62 / /mnt/c rw,noatime shared:38 - 9p C:\\134 "
    "rw,dirsync,aname=drvfs;path=C:\\;uid=1000;gid=1000;symlinkroot=/mnt/,trans=virtio\n"
    "90 27 0:70 / /mnt/host rw,relatime - 9p hostshare rw,trans=virtio\n"
    "91 27 0:71 / /mnt/d rw - ext4 /dev/sdd rw\n"
    "92 91 0:71 / /mnt/d rw - virtiofs drvfsD rw\n";

// WSL 1: DrvFs as a type of its own, no optional fields.
constexpr std::string_view kWsl1 = "5 0 0:5 / /mnt/c rw,noatime - drvfs C: rw,uid=1000,gid=1000";

VOR_TEST("shared_home::tests::mounts_of_windows_drives_table") {
  struct Case {
    std::string_view table;
    unsigned major;
    unsigned minor;
    const char* type;  // nullptr: no such device
    bool windows_drive;
  };
  const Case cases[] = {
      {kWsl2, 8, 32, "ext4", false},
      {kWsl2, 0, 62, "9p", true},
      {kWsl2, 0, 70, "9p", false},
      {kWsl2, 0, 71, "virtiofs", true},
      {kWsl2, 0, 20, "sysfs", false},
      {kWsl2, 8, 3, nullptr, false},
      {kWsl1, 0, 5, "drvfs", true},
      {"", 0, 5, nullptr, false},
      {"garbage\n1 2 x:y\n", 0, 5, nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.major) + ":" + std::to_string(c.minor);
    const auto mount = platform::mount_of_device(c.table, c.major, c.minor);
    VOR_ASSERT_EQ(mount.has_value(), c.type != nullptr, label);
    if (mount) {
      VOR_ASSERT_EQ(mount->type, std::string(c.type), label);
      VOR_ASSERT_EQ(platform::is_windows_drive_mount(*mount), c.windows_drive, label);
    }
  }
}

VOR_TEST("shared_home::tests::paths_on_wsls_file_server_table") {
  const std::pair<const char*, bool> cases[] = {
      {"\\\\wsl.localhost\\Debian\\home\\bob\\.vor", true},
      {"\\\\wsl$\\Debian\\home\\bob\\.vor", true},
      {"\\\\?\\UNC\\wsl.localhost\\Debian\\home\\bob", true},
      {"\\\\?\\unc\\WSL.LOCALHOST\\Debian", true},
      {"//WSL$/Debian/home", true},
      {"\\\\server\\share\\vor", false},
      {"\\\\wsl.localhost2\\Debian", false},
      {"\\\\?\\UNC\\nas\\wsl$", false},
      {"C:\\wsl$\\vor", false},
      {"\\\\?\\C:\\Users\\bob\\.vor", false},
      {"/home/bob/.vor", false},
  };
  for (const auto& [path, on_wsl] : cases) {
    VOR_ASSERT_EQ(platform::is_wsl_share_path(path), on_wsl, path);
  }
}

}  // namespace
