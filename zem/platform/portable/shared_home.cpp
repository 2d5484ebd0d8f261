/*
 * Finds signs, in text alone, that a path crosses between Windows and WSL. One route goes through
 * the mount table: mount_of_device picks the entry for a device number and is_windows_drive_mount
 * judges that entry. The other, is_wsl_share_path, needs just the spelling of a Windows path. No
 * system call is made, and a malformed line or a path of another form counts as no match, not as
 * an error.
 */
#include "zem/platform/shared_home.hpp"

#include <charconv>

namespace zem::platform {

namespace {

// Cuts the next run of non-space characters off the front of `line`, so that repeated calls walk
// the fields. The space after the field stays in `line`, and an exhausted line keeps giving empty
// fields. The result is a view into the caller's text.
std::string_view next_field(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = line.find(' ');
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return field;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<MountEntry> mount_of_device(std::string_view mountinfo, unsigned major,
                                          unsigned minor) {
  // "36 35 98:0 /root /mnt rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
  // id, parent, major:minor, root, mount point, options, optional fields up
  // to "-", then type, source and the file system's options.
  std::optional<MountEntry> found;
  while (!mountinfo.empty()) {
    const std::size_t newline = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, newline);
    mountinfo.remove_prefix(newline == std::string_view::npos ? mountinfo.size() : newline + 1);
    next_field(line);
    next_field(line);
    const std::string_view device = next_field(line);
    const std::size_t colon = device.find(':');
    unsigned got_major = 0;
    unsigned got_minor = 0;
    // A line with fewer than three fields leaves `device` empty, has no colon and is skipped here.
    // "98:0" splits at the colon into 98 and 0.
    if (colon == std::string_view::npos ||
        std::from_chars(device.data(), device.data() + colon, got_major).ec != std::errc() ||
        std::from_chars(device.data() + colon + 1, device.data() + device.size(), got_minor).ec !=
            std::errc() ||
        got_major != major || got_minor != minor) {
      continue;
    }
    // The number of optional fields varies, so the lone "-" is searched for, not counted to.
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) {
      continue;
    }
    line.remove_prefix(separator + 3);
    MountEntry entry;
    entry.type = next_field(line);
    entry.source = next_field(line);
    entry.options = next_field(line);
    found = std::move(entry);
  }
  return found;
}

bool is_windows_drive_mount(const MountEntry& mount) {
  if (mount.type == "drvfs") {
    return true;
  }
  if (mount.type != "9p" && mount.type != "virtiofs") {
    return false;
  }
  return mount.options.find("aname=drvfs") != std::string::npos ||
         mount.source.starts_with("drvfs");
}

bool is_wsl_share_path(std::string_view path) {
  // \\server\..., \\?\UNC\server\..., either separator.
  std::string_view rest;
  if (path.starts_with("\\\\?\\")) {
    rest = path.substr(4);
    if (rest.size() < 4 || !equal_ignoring_case(rest.substr(0, 4), "UNC\\")) {
      return false;
    }
    rest.remove_prefix(4);
  } else if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/')) {
    rest = path.substr(2);
  } else {
    return false;
  }
  // Without a further separator the whole rest is the server, so \\wsl$ alone matches; comparing
  // the full name keeps \\wsl$x out.
  const std::string_view server = rest.substr(0, rest.find_first_of("\\/"));
  return equal_ignoring_case(server, "wsl$") || equal_ignoring_case(server, "wsl.localhost");
}

}  // namespace zem::platform
