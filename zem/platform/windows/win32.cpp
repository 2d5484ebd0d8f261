#include "win32.hpp"

#include <climits>
#include <vector>

#include "zem/error.hpp"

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
  throw Error(message);
}

bool is_missing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::wstring final_path(HANDLE handle, std::string_view what) {
  std::vector<wchar_t> buffer(MAX_PATH);
  while (true) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      throw_system_error("finding where " + std::string(what) + " is", ::GetLastError());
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

std::wstring final_path_of_parent(const std::filesystem::path& path, std::string_view what) {
  std::filesystem::path parent = (path.has_filename() ? path : path.parent_path()).parent_path();
  if (parent.empty()) {
    parent = L".";
  }
  const File handle(::CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    throw_system_error("opening the directory holding " + std::string(what), ::GetLastError());
  }
  return final_path(handle.native(), what);
}

// Whether the tag names another entry (a symbolic link, a junction), unlike the
// reparse points that only store a file differently (deduplicated, cloud).
bool is_link_tag(DWORD tag) {
  return IsReparseTagNameSurrogate(tag);
}

}  // namespace

Entry open_entry(const std::filesystem::path& path, DWORD access, DWORD share,
                 const std::wstring& parent_final, std::string_view what) {
  Entry entry;
  DWORD flags = kNoFollow;
  while (true) {
    File file(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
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
    std::wstring expected = parent_final.empty() ? final_path_of_parent(path, what) : parent_final;
    if (expected.empty() || expected.back() != L'\\') {
      expected += L'\\';
    }
    // With a separator at its end, the path names the same entry.
    expected += (path.has_filename() ? path : path.parent_path()).filename().native();
    if (!same_path(final_path(file.native(), what), expected)) {
      entry.found = Found::Link;
      return entry;
    }
    entry.found = Found::Opened;
    entry.attributes = tag.FileAttributes;
    entry.on_disk = true;
    entry.file = std::move(file);
    return entry;
  }
}

std::string display(const std::filesystem::path& path) {
  return narrow(path.native());
}

}  // namespace zem::platform::win32
