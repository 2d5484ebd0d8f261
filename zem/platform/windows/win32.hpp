// What the Windows sources of the platform layer share: UTF-8 <-> UTF-16 at
// the system boundary, the system's error text, and opening an entry by name
// so that what is opened is the entry itself, never what a link leads to.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "zem/platform/file.hpp"

namespace zem::platform::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Throws Error("<context>: <the system's text for `code`>").
[[noreturn]] void throw_system_error(std::string_view context, DWORD code);

// Whether `code` means that nothing is at a path.
bool is_missing(DWORD code);

// The path the system gives for the open `handle` ("\\?\C:\a\b"), which
// names the object itself: a link followed on the way is resolved in it.
std::wstring final_path(HANDLE handle, std::string_view what);

// Every open that may find a link asks for the link itself
// (FILE_FLAG_OPEN_REPARSE_POINT), and a directory can be opened only with
// FILE_FLAG_BACKUP_SEMANTICS.
inline constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// Readers and examiners let others read, write, delete and rename, so that a
// writer's replace is never refused because of them.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory held this way cannot be renamed or removed while it is open.
inline constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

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
// opens the target of a Unix symbolic link). `parent_final` is final_path()
// of the directory holding it, or empty to look it up. A Link that is a
// reparse point comes back open (the link itself, to remove it); one that
// led elsewhere comes back closed, as does a Missing entry. Throws Error
// naming `what` for other failures.
Entry open_entry(const std::filesystem::path& path, DWORD access, DWORD share,
                 const std::wstring& parent_final, std::string_view what);

// `path` as text for a message.
std::string display(const std::filesystem::path& path);

}  // namespace zem::platform::win32
