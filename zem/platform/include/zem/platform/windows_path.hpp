// Windows path forms, read as the system reads them. Pure and portable, so
// that every system builds and tests them: the Windows platform layer turns
// every path it hands to the system into its \\?\ form with them, and the
// home's choice tells a Windows path from a POSIX one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zem::platform {

enum class WindowsPathForm {
  Empty,
  Relative,       // a\b: from the current directory
  RootRelative,   // \a\b or /a/b: from the current drive's root
  DriveRelative,  // C:a: from drive C's current directory
  DriveAbsolute,  // C:\a
  Unc,            // \\server\share\a
  Verbatim,       // \\?\C:\a, \\?\Volume{...}\a: handed to the file system as written
  VerbatimUnc,    // \\?\UNC\server\share\a
  Device,         // \\.\NUL, //?/C:/a, \??\C:\a: a device namespace, never a home
};

// The form of `path`; either separator counts, except in the \\?\ prefix.
WindowsPathForm classify_windows_path(std::string_view path);
WindowsPathForm classify_windows_path(std::wstring_view path);

// Whether `form` names one place whatever the current directory and drive.
bool is_absolute_windows_form(WindowsPathForm form);

// The \\?\ form of an absolute path (drive-absolute, UNC with a share, or
// already verbatim), which reaches past 260 characters and is not rewritten
// again by the system. A drive-absolute or UNC path is first normalized as
// the system would: either separator, runs of them collapsed, "." and ".."
// removed (never above the drive or the share), a trailing period removed
// from each component, and trailing periods and spaces from the last one
// unless a separator ends the path. A verbatim path is returned as it is.
// Nothing for any other form.
std::optional<std::string> windows_verbatim_path(std::string_view path);
std::optional<std::wstring> windows_verbatim_path(std::wstring_view path);

// The directory holding the entry that the \\?\ path `path` names, in the
// form the system opens (a root keeps its separator: \\?\C: would be the
// volume, \\?\UNC\s\h a share that is not its root directory), and the
// entry's name. Nothing for a root, which no directory holds: a volume
// (\\?\C:\, \\?\Volume{...}\, \\?\GLOBALROOT\Device\X\) or a share
// (\\?\UNC\server\share\); nor for a path that is not verbatim.
template <typename Char>
struct WindowsSplit {
  std::basic_string<Char> parent;
  std::basic_string<Char> name;
};
std::optional<WindowsSplit<char>> split_windows_path(std::string_view path);
std::optional<WindowsSplit<wchar_t>> split_windows_path(std::wstring_view path);

// The form people know, for messages: \\?\C:\a as C:\a and \\?\UNC\s\h\a as
// \\s\h\a; any other path unchanged.
std::string windows_display_path(std::string_view path);
std::wstring windows_display_path(std::wstring_view path);

}  // namespace zem::platform
