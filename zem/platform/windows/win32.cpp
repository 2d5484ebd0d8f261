#include "win32.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <vector>

#include "zem/error.hpp"
#include "zem/platform/windows_path.hpp"

namespace zem::platform::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  // Bytes that are not UTF-8 become U+FFFD; text only comes from zem itself
  // or from the system's own wide strings.
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  // A lone surrogate (Windows names may hold one) becomes U+FFFD.
  const int size = static_cast<int>(std::min<std::size_t>(wide.size(), INT_MAX));
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

void throw_system_error(std::string_view context, DWORD code) {
  std::string message(context);
  message += ": ";
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) {
    message += "system error " + std::to_string(code);
  } else {
    std::wstring_view view(text, length);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' ||
                             view.back() == L'.')) {
      view.remove_suffix(1);
    }
    message += narrow(view);
  }
  ::LocalFree(text);
  throw SystemError(message, code);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool is_unsupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_FUNCTION || code == ERROR_CALL_NOT_IMPLEMENTED;
}

std::wstring system_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (auto verbatim = windows_verbatim_path(std::wstring_view(native))) {
    return std::move(*verbatim);
  }
  switch (classify_windows_path(std::wstring_view(native))) {
    case WindowsPathForm::Empty:
    case WindowsPathForm::Device:
      return native;
    default:
      break;
  }
  // Relative to the current directory or drive: the system's own answer,
  // which then has an absolute form.
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      throw_system_error("making " + narrow(native) + " absolute", ::GetLastError());
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // `length` counts the terminating null then
  }
  return windows_verbatim_path(std::wstring_view(full)).value_or(full);
}

std::optional<std::wstring> final_path(HANDLE handle, DWORD flags, DWORD& error) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                     static_cast<DWORD>(buffer.size()), flags);
    if (length == 0) {
      error = ::GetLastError();
      return std::nullopt;
    }
    if (length < buffer.size()) {
      return std::wstring(buffer.data(), length);
    }
    buffer.resize(length + 1);  // `length` counts the terminating null then
  }
}

namespace {

bool same_path(std::wstring_view a, std::wstring_view b) {
  // File names compare without case on Windows; the final path gives the
  // entry's own spelling, the caller's name may differ in case.
  return a.size() == b.size() &&
         ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The forms is_entry_of() asks for, best first.
constexpr DWORD kFinalPathForms[] = {
    VOLUME_NAME_DOS | FILE_NAME_NORMALIZED,
    VOLUME_NAME_NT | FILE_NAME_NORMALIZED,
    VOLUME_NAME_NT | FILE_NAME_OPENED,
};

}  // namespace

bool is_entry_of(HANDLE parent, HANDLE child, std::wstring_view name) {
  for (const DWORD flags : kFinalPathForms) {
    DWORD error = 0;
    auto expected = final_path(parent, flags, error);
    if (!expected) {
      continue;
    }
    const auto got = final_path(child, flags, error);
    if (!got) {
      continue;
    }
    // With a separator at its end, the path names the same entry.
    if (expected->empty() || expected->back() != L'\\') {
      *expected += L'\\';
    }
    *expected += name;
    return same_path(*got, *expected);
  }
  return true;
}

bool Identity::operator==(const Identity& other) const {
  return volume == other.volume && std::equal(std::begin(id.Identifier), std::end(id.Identifier),
                                              std::begin(other.id.Identifier));
}

Identity identity_of(HANDLE handle, std::string_view what) {
  Identity identity;
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    identity.volume = info.VolumeSerialNumber;
    identity.id = info.FileId;
    return identity;
  }
  if (const DWORD code = ::GetLastError(); !is_unsupported(code)) {
    throw_system_error("examining " + std::string(what), code);
  }
  // Before Windows 8: the 64-bit index, unique on the file systems of then.
  BY_HANDLE_FILE_INFORMATION classic{};
  if (!::GetFileInformationByHandle(handle, &classic)) {
    throw_system_error("examining " + std::string(what), ::GetLastError());
  }
  identity.volume = classic.dwVolumeSerialNumber;
  const ULONGLONG index = (ULONGLONG{classic.nFileIndexHigh} << 32) | classic.nFileIndexLow;
  std::memcpy(identity.id.Identifier, &index, sizeof index);
  return identity;
}

bool is_link_tag(DWORD tag) {
  return IsReparseTagNameSurrogate(tag);
}

Entry open_entry(const std::filesystem::path& path, DWORD access, DWORD share, HANDLE parent,
                 std::string_view what) {
  const std::wstring name = system_path(path);
  // Nothing for a root (a volume, a share), which no directory holds.
  const auto split = split_windows_path(std::wstring_view(name));
  File held_parent;
  Entry entry;
  DWORD flags = kNoFollow;
  while (true) {
    File file(::CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (is_missing(code)) {
        return entry;
      }
      throw_system_error("opening " + std::string(what), code);
    }
    // A device name (NUL, CON, COM1) opens the device wherever it is asked
    // for; nothing below applies to it.
    if (::GetFileType(file.native()) != FILE_TYPE_DISK) {
      entry.found = Found::Opened;
      entry.file = std::move(file);
      return entry;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag)) {
      throw_system_error("examining " + std::string(what), ::GetLastError());
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      if (is_link_tag(tag.ReparseTag)) {
        entry.found = Found::Link;
        entry.attributes = tag.FileAttributes;
        entry.on_disk = true;
        entry.file = std::move(file);
        return entry;
      }
      // Another kind of reparse point is the file itself, read through its
      // filter: open it again that way. The check below makes sure that the
      // second open found the same entry.
      if (flags == kNoFollow) {
        flags = FILE_FLAG_BACKUP_SEMANTICS;
        continue;
      }
    }
    if (split) {
      if (parent == nullptr) {
        held_parent =
            File(::CreateFileW(split->parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!held_parent) {
          throw_system_error("opening the directory holding " + std::string(what),
                             ::GetLastError());
        }
        parent = held_parent.native();
      }
      if (!is_entry_of(parent, file.native(), split->name)) {
        entry.found = Found::Link;
        return entry;
      }
    }
    entry.found = Found::Opened;
    entry.attributes = tag.FileAttributes;
    entry.on_disk = true;
    entry.file = std::move(file);
    return entry;
  }
}

DWORD flush_directory(const std::wstring& name) noexcept {
  const File handle(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  DWORD code = 0;
  if (!handle || !::FlushFileBuffers(handle.native())) {
    code = ::GetLastError();
  }
  return code == ERROR_ACCESS_DENIED || is_unsupported(code) ? 0 : code;
}

std::string display(const std::filesystem::path& path) {
  return narrow(windows_display_path(std::wstring_view(path.native())));
}

}  // namespace zem::platform::win32
