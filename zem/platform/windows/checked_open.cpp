// SQLite's Windows file layer opens every file with CreateFileW and removes a
// journal with DeleteFileW, both by name. The open follows links and has no
// flag against them (SQLITE_OPEN_NOFOLLOW is the unix layer's alone), and the
// removal, the commit itself in rollback-journal mode, is never followed by
// a flush of the directory (the layer ignores the flag asking for one). Both
// are replaced here, for every connection of the process.
#include "zem/platform/checked_open.hpp"

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "win32.hpp"
#include "zem/platform/windows_path.hpp"

namespace zem::platform {

namespace {

// What a refused open leaves as the system's error; SQLite's layer retries
// sharing and access errors, which this is not.
constexpr DWORD kRefused = ERROR_CANT_ACCESS_FILE;

// A handle owned until it is handed to SQLite.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() {
    if (handle_ != nullptr) {
      ::CloseHandle(handle_);
    }
  }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE native() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name `name` with every short (8.3) component in its long form, as a
// final path shows it, and in \\?\ form.
std::wstring long_verbatim_name(LPCWSTR name) {
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetLongPathNameW(name, full.data(), static_cast<DWORD>(full.size()));
    if (length == 0) {
      full = name;
      break;
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // `length` counts the terminating null then
  }
  return windows_verbatim_path(std::wstring_view(full)).value_or(full);
}

// Whether the open `file` is the entry `name` names, reached without a link
// on the way. zem hands SQLite names under the resolved home (in drive form,
// else through the volume's GUID), where nothing is a link; the system's
// final path in that form must be the very name, or something on the way
// led elsewhere (Wine opens what a Unix link leads to and shows no reparse
// point). Where the system names no final path, the reparse tags checked
// before are what remains.
bool is_at(HANDLE file, LPCWSTR name) {
  const std::wstring expected = long_verbatim_name(name);
  const bool by_guid = expected.starts_with(L"\\\\?\\Volume{");
  DWORD error = 0;
  const auto final_name = win32::final_path(
      file, static_cast<DWORD>(by_guid ? VOLUME_NAME_GUID : VOLUME_NAME_DOS) | FILE_NAME_NORMALIZED,
      error);
  return !final_name || same_name(*final_name, expected);
}

// Whether the open `file` is one SQLite may use: a file on disk, not a link
// nor a directory, with one name. Reopens a reparse point that is the file
// itself (deduplicated, a cloud placeholder) through its filter, in `file`.
bool acceptable(Handle& file, LPCWSTR name, DWORD access, DWORD share, DWORD flags) {
  if (::GetFileType(file.native()) != FILE_TYPE_DISK) {
    return false;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (win32::is_link_tag(tag.ReparseTag)) {
      return false;
    }
    // Read through the link itself, such a file would show its stub. The
    // first handle stays open until the second is known to be the same file.
    Handle through(::CreateFileW(name, access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!through) {
      return false;
    }
    try {
      if (!(win32::identity_of(through.native(), "a spool file") ==
            win32::identity_of(file.native(), "a spool file"))) {
        return false;
      }
    } catch (...) {
      return false;
    }
    file = std::move(through);
  }
  FILE_STANDARD_INFO standard{};
  // A second name would let zem's writes land in another database.
  return ::GetFileInformationByHandleEx(file.native(), FileStandardInfo, &standard,
                                        sizeof standard) &&
         standard.NumberOfLinks == 1;
}

HANDLE WINAPI checked_create_file(LPCWSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE template_file) {
  Handle file(::CreateFileW(name, access, share, security, disposition,
                            flags | FILE_FLAG_OPEN_REPARSE_POINT, template_file));
  if (!file) {
    return INVALID_HANDLE_VALUE;  // the system's error stands
  }
  const bool created =
      disposition == CREATE_NEW || ((disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) &&
                                    ::GetLastError() != ERROR_ALREADY_EXISTS);
  // SQLite's temporary files (deleted on close) have names of its own,
  // outside the perch; the name check is for the files zem named.
  const bool temporary = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  if (!acceptable(file, name, access, share, flags) ||
      (!temporary && !is_at(file.native(), name))) {
    ::SetLastError(kRefused);
    return INVALID_HANDLE_VALUE;
  }
  if (created && !temporary) {
    // A new journal's name must be on disk before the database is changed
    // on the strength of it, as the unix layer's directory flush makes sure.
    if (const auto split = split_windows_path(std::wstring_view(name))) {
      if (const DWORD code = win32::flush_directory(split->parent); code != 0) {
        ::SetLastError(code);
        return INVALID_HANDLE_VALUE;
      }
    }
  }
  return file.release();
}

BOOL WINAPI delete_and_flush(LPCWSTR name) {
  if (!::DeleteFileW(name)) {
    return FALSE;
  }
  // The removal of the journal is the commit: after a power cut that lost
  // it, the next reader would roll the commit back.
  if (const auto split = split_windows_path(std::wstring_view(name))) {
    if (const DWORD code = win32::flush_directory(split->parent); code != 0) {
      ::SetLastError(code);
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace

std::span<const SqliteSystemCall> sqlite_system_calls() noexcept {
  static const SqliteSystemCall calls[] = {
      {"CreateFileW", reinterpret_cast<void (*)(void)>(&checked_create_file)},
      {"DeleteFileW", reinterpret_cast<void (*)(void)>(&delete_and_flush)},
  };
  return calls;
}

bool is_sqlite_open_refusal(int system_errno) noexcept {
  return static_cast<DWORD>(system_errno) == kRefused;
}

}  // namespace zem::platform
