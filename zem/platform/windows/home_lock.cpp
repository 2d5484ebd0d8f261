// Windows cannot lock a directory, so the lock is LockFileEx on a file in the
// home, opened without FILE_SHARE_DELETE: while it is held nobody can delete
// or replace that file, and the home itself, held open the same way, cannot be
// renamed or removed. The system releases the lock when its holder dies.
#include "zem/platform/home_lock.hpp"

#include <windows.h>

#include "win32.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

namespace {

constexpr std::wstring_view kLockFileName = L".zem-version.lock";

File open_home(const std::filesystem::path& home) {
  const std::string what = "the home " + win32::display(home);
  win32::Entry entry =
      win32::open_entry(home, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        win32::kShareButDelete, nullptr, what + " to lock it");
  switch (entry.found) {
    case win32::Found::Missing:
      throw Error("opening " + what + " to lock it: it does not exist");
    case win32::Found::Link:
      throw Error(what + " is a link; zem locks only the directory itself");
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || !entry.is_directory()) {
    throw Error(what + " is not a directory");
  }
  return std::move(entry.file);
}

// Opens the lock file, creating it the first time; nothing when another
// process keeps it from being opened at all, which waits like a held lock.
// LockFileEx needs only the right to read: a read-only lock file, or one
// another user made, locks as well.
std::optional<File> open_lock_file(const std::filesystem::path& home, HANDLE home_handle) {
  const std::filesystem::path path = home / kLockFileName;
  const std::string what = "the lock file " + win32::display(path);
  File file(::CreateFileW(win32::system_path(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return std::nullopt;
    }
    win32::throw_system_error("opening " + what, code);
  }
  if (::GetFileType(file.native()) != FILE_TYPE_DISK) {
    throw Error(what + " is not a regular file");
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag)) {
    win32::throw_system_error("examining " + what, ::GetLastError());
  }
  // As everywhere in the home, only a link is refused: a cloud or
  // deduplicated file is the file itself. Wine opens what a Unix symbolic
  // link leads to, which then lies elsewhere.
  const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                        ? win32::is_link_tag(tag.ReparseTag)
                        : !win32::is_entry_of(home_handle, file.native(), kLockFileName);
  if (link) {
    throw Error(what + " is a link; zem does not follow links inside the home");
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Error(what + " is not a regular file");
  }
  return file;
}

}  // namespace

std::optional<HomeLock> HomeLock::try_lock(const std::filesystem::path& home) {
  File home_handle = open_home(home);
  std::optional<File> held = open_lock_file(home, home_handle.native());
  if (!held) {
    return std::nullopt;
  }
  // One byte is enough: every zem locks the same one. Locking past the end of
  // the (empty) file is allowed.
  OVERLAPPED at{};
  if (!::LockFileEx(held->native(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION) {
      return std::nullopt;
    }
    win32::throw_system_error("locking the home " + win32::display(home), code);
  }
  return HomeLock(Directory(std::move(home_handle), home), std::move(*held));
}

bool HomeLock::still_at(const std::filesystem::path& home) const {
  const std::string what = "the home " + win32::display(home);
  const File current(::CreateFileW(win32::system_path(home).c_str(), FILE_READ_ATTRIBUTES,
                                   win32::kShareAll, nullptr, OPEN_EXISTING, win32::kNoFollow,
                                   nullptr));
  if (!current) {
    const DWORD code = ::GetLastError();
    if (win32::is_missing(code)) {
      return false;
    }
    win32::throw_system_error("examining " + what, code);
  }
  return win32::identity_of(current.native(), what) == win32::identity_of(home_.native(), what);
}

}  // namespace zem::platform
