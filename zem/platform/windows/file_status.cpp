// Windows has no user id on a file: an owner is a security identifier that
// only its security descriptor holds. zem does not read those (it would load
// advapi32 on every Stop hook); what keeps other users out of a home in a
// profile is the profile's access list. So every file counts as the user's.
#include "zem/platform/file_status.hpp"

#include <windows.h>

#include <string>

#include "file_status_of_attributes.hpp"
#include "win32.hpp"

namespace zem::platform {

namespace {

// FILETIME counts 100 ns since 1601-01-01; the Unix epoch is 11644473600 s later.
std::int64_t unix_nanoseconds(const FILETIME& time) {
  const auto ticks =
      static_cast<std::int64_t>((ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
  return (ticks - kEpochTicks) * 100;
}

EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && win32::is_link_tag(reparse_tag)) {
    return EntryKind::Link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Directory : EntryKind::Regular;
}

}  // namespace

namespace win32 {

FileStatus status_from_attributes(DWORD attributes, DWORD reparse_tag, const FILETIME& modified) {
  FileStatus status;
  status.kind = kind_of(attributes, reparse_tag);
  status.owned_by_this_user = true;
  status.link_count = 1;  // a query by name does not count links
  status.modified_ns = unix_nanoseconds(modified);
  return status;
}

}  // namespace win32

FileStatus status_of(const File& file, std::string_view what) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.native(), &info)) {
    win32::throw_system_error("examining " + std::string(what), ::GetLastError());
  }
  FileStatus status;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      ::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag)) {
    status.kind = kind_of(info.dwFileAttributes, tag.ReparseTag);
  } else {
    status.kind = kind_of(info.dwFileAttributes, 0);
  }
  status.owned_by_this_user = true;
  status.link_count = info.nNumberOfLinks;
  status.modified_ns = unix_nanoseconds(info.ftLastWriteTime);
  return status;
}

}  // namespace zem::platform
