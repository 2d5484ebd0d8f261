// What the Windows sources of the platform layer share: UTF-8 <-> UTF-16 at
// the system boundary, the \\?\ form of every path handed to the system, the
// system's error text, identity of open files, and opening an entry by name
// so that what is opened is the entry itself, never what a link leads to.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"

namespace zem::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// An Error from the system, with its code for the callers that tell some
// apart (a file in use is worth another try).
class SystemError : public Error {
 public:
  SystemError(const std::string& message, DWORD code) : Error(message), code_(code) {}
  DWORD code() const noexcept { return code_; }

 private:
  DWORD code_;
};

// Throws SystemError("<context>: <the system's text for `code`>").
[[noreturn]] void throw_system_error(std::string_view context, DWORD code);

// Whether `code` means that nothing is at a path. A name too long for the
// system is an error, never "missing" (ERROR_FILENAME_EXCED_RANGE).
bool is_missing(DWORD code);

// Whether `code` means that the system does not have an information class or
// flag (older Windows, a file system without it, Wine): time for the classic
// call.
bool is_unsupported(DWORD code);

// The name zem hands to the system for `path`: its \\?\ form, which is not
// limited to 260 characters and which the system does not rewrite again
// (windows_verbatim_path()). A relative or drive-relative path is first made
// absolute by GetFullPathNameW; a device path (\\.\NUL) stays as it is.
std::wstring system_path(const std::filesystem::path& path);

// The path the system gives for the open `handle` in the form `flags` asks
// (GetFinalPathNameByHandleW), or nothing with the system's error in `error`.
std::optional<std::wstring> final_path(HANDLE handle, DWORD flags, DWORD& error);

// Whether `child` is the entry `name` of the directory `parent`, by their
// final paths: the drive form where the system gives it, else the volume's
// device form, which needs no mount point (a RAM disk, some virtual drives,
// some shares, an AppContainer). Where the system gives no final path in any
// form, true: it then shows links only as reparse points, which open_entry()
// refuses by their tag.
bool is_entry_of(HANDLE parent, HANDLE child, std::wstring_view name);

// What tells two open files apart: the volume's serial number and the file's
// 128-bit ID (FILE_ID_INFO; the 64-bit index of older calls is not unique on
// ReFS).
struct Identity {
  ULONGLONG volume = 0;
  FILE_ID_128 id{};

  bool operator==(const Identity& other) const;
};
Identity identity_of(HANDLE handle, std::string_view what);

// Every open that may find a link asks for the link itself
// (FILE_FLAG_OPEN_REPARSE_POINT), and a directory can be opened only with
// FILE_FLAG_BACKUP_SEMANTICS.
inline constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// Readers and examiners let others read, write, delete and rename, so that a
// writer's replace is never refused because of them.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory held this way cannot be renamed or removed while it is open.
inline constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Whether a reparse point with `tag` names another entry (a symbolic link, a
// junction), unlike those that only store a file differently (deduplicated,
// cloud placeholders), which are the file itself.
bool is_link_tag(DWORD tag);

enum class Found {
  Opened,
  Missing,
  Link,  // a reparse point, or a name that led elsewhere
};

struct Entry {
  Found found = Found::Missing;
  File file;
  DWORD attributes = 0;
  bool on_disk = false;  // a file or directory, not a device or pipe

  bool is_directory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

// Opens the entry at `path` without following a link at its last component,
// and finds a link there whichever way the system shows it: as a reparse point
// (Windows), or as a handle to another object than the one named (Wine, which
// opens the target of a Unix symbolic link). `parent` is the open directory
// holding it, or null to open it here. A Link that is a reparse point comes
// back open (the link itself, to remove it); one that led elsewhere comes
// back closed, as does a Missing entry. Throws Error naming `what` for other
// failures.
Entry open_entry(const std::filesystem::path& path, DWORD access, DWORD share, HANDLE parent,
                 std::string_view what);

// Flushes the directory `name` (a \\?\ name), so that the entries created,
// renamed and removed in it survive a power cut: 0, or the system's error.
// NTFS flushes a directory through a handle opened for writing; where the
// file system or the access rules give no such handle or no such flush,
// nothing more can be done, and that is no error.
DWORD flush_directory(const std::wstring& name) noexcept;

// `path` as text for a message, without the \\?\ prefix.
std::string display(const std::filesystem::path& path);

}  // namespace zem::platform::win32
