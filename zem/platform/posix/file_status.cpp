/*
 * Translates a struct stat into the platform's FileStatus: kind, ownership, link count and
 * modification time. status_of fills the stat from an open descriptor, so the answer concerns that
 * very file whatever its path now names; status_from_stat does the translation for it and for
 * other POSIX sources that already hold a stat.
 */
#include "zem/platform/file_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file_status_of_stat.hpp"
#include "system_error.hpp"

namespace zem::platform {

namespace {

// POSIX.1-2008 names the nanosecond time st_mtim; macOS calls it
// st_mtimespec. Whichever the system's struct has.
template <typename Stat>
std::int64_t modified_nanoseconds(const Stat& info) {
  // The test depends on the template parameter, so branches naming a member this system lacks are
  // discarded. Seconds are widened before multiplying, lest a 32-bit time_t overflow: 2 s and 5 ns
  // give 2'000'000'005.
  if constexpr (requires { info.st_mtim; }) {
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  } else if constexpr (requires { info.st_mtimespec; }) {
    return static_cast<std::int64_t>(info.st_mtimespec.tv_sec) * 1'000'000'000 +
           info.st_mtimespec.tv_nsec;
  } else {
    return static_cast<std::int64_t>(info.st_mtime) * 1'000'000'000;
  }
}

}  // namespace

namespace posix {

FileStatus status_from_stat(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) {
    status.kind = EntryKind::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    status.kind = EntryKind::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    status.kind = EntryKind::Link;
  } else {
    status.kind = EntryKind::Other;
  }
  // Compares with the effective user id, which can differ from the real one.
  status.owned_by_this_user = info.st_uid == ::geteuid();
  status.link_count = static_cast<std::uint64_t>(info.st_nlink);
  status.modified_ns = modified_nanoseconds(info);
  return status;
}

}  // namespace posix

FileStatus status_of(const File& file, std::string_view what) {
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) {
    posix::throw_errno("examining " + std::string(what), errno);
  }
  return posix::status_from_stat(info);
}

}  // namespace zem::platform
