// Directories on Windows: a handle held without FILE_SHARE_DELETE, so that the
// directory cannot be renamed or removed while zem looks inside it. Windows
// has no open relative to a handle in its documented API, so each child is
// opened by path and checked to be the very entry beneath the held directory.
#include "zem/platform/directory.hpp"

#include <windows.h>

#include <utility>

#include "file_status_of_attributes.hpp"
#include "win32.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

namespace {

constexpr DWORD kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// One name, as a directory entry can have it; wildcards would make a search
// of contains() match other names.
void require_one_component(std::string_view name, const std::filesystem::path& in) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) {
    throw Error("\"" + std::string(name) + "\" is not a name of an entry in " + win32::display(in));
  }
}

}  // namespace

Directory::Directory(File handle, std::filesystem::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

namespace {

struct Opening {
  Found status = Found::Missing;
  File file;
};

Opening open_directory(const std::filesystem::path& path, HANDLE parent) {
  win32::Entry entry = win32::open_entry(path, kDirectoryAccess, win32::kShareButDelete, parent,
                                         win32::display(path));
  switch (entry.found) {
    case win32::Found::Missing:
      return {Found::Missing, File()};
    case win32::Found::Link:
      return {Found::Link, File()};
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || !entry.is_directory()) {
    return {Found::Other, File()};
  }
  return {Found::Opened, std::move(entry.file)};
}

}  // namespace

OpenedDirectory Directory::open(const std::filesystem::path& path) {
  Opening opening = open_directory(path, nullptr);
  OpenedDirectory result;
  result.status = opening.status;
  if (opening.status == Found::Opened) {
    result.directory = Directory(std::move(opening.file), path);
  }
  return result;
}

OpenedDirectory Directory::open_subdirectory(std::string_view name) const {
  require_one_component(name, path_);
  const std::filesystem::path path = path_ / path_from_utf8(name);
  Opening opening = open_directory(path, handle_.native());
  OpenedDirectory result;
  result.status = opening.status;
  if (opening.status == Found::Opened) {
    result.directory = Directory(std::move(opening.file), path);
  }
  return result;
}

OpenedFile Directory::open_file(std::string_view relative) const {
  // Component by component, each checked to be the entry beneath the one
  // before, so that nothing on the way can lead outside.
  std::optional<Directory> held;
  std::string_view rest = relative;
  while (true) {
    const Directory& parent = held ? *held : *this;
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (slash != std::string_view::npos) {
      OpenedDirectory next = parent.open_subdirectory(component);
      if (next.status == Found::Link) {
        return {Found::Link, File()};
      }
      if (next.status != Found::Opened) {
        return {Found::Missing, File()};
      }
      held = std::move(next.directory);
      rest.remove_prefix(slash + 1);
      continue;
    }
    require_one_component(component, parent.path_);
    const std::filesystem::path path = parent.path_ / path_from_utf8(component);
    win32::Entry entry = win32::open_entry(path, GENERIC_READ, win32::kShareAll,
                                           parent.handle_.native(), win32::display(path));
    switch (entry.found) {
      case win32::Found::Missing:
        return {Found::Missing, File()};
      case win32::Found::Link:
        return {Found::Link, File()};
      case win32::Found::Opened:
        break;
    }
    if (!entry.on_disk || entry.is_directory()) {
      return {Found::Other, File()};
    }
    return {Found::Opened, std::move(entry.file)};
  }
}

bool Directory::contains(std::string_view name) const {
  require_one_component(name, path_);
  // A search lists the entry itself, a link included, without opening it.
  WIN32_FIND_DATAW found{};
  const std::filesystem::path path = path_ / path_from_utf8(name);
  const HANDLE search = ::FindFirstFileExW(win32::system_path(path).c_str(), FindExInfoBasic,
                                           &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (win32::is_missing(code)) {
      return false;
    }
    win32::throw_system_error("examining " + win32::display(path), code);
  }
  ::FindClose(search);
  return true;
}

FileStatus Directory::status() const {
  return status_of(handle_, win32::display(path_));
}

std::optional<FileStatus> Directory::entry_status(std::string_view relative) const {
  std::filesystem::path path = path_;
  for (std::string_view rest = relative;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    require_one_component(component, path);
    path /= path_from_utf8(component);
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  // One query of the entry itself, a link included, that opens nothing: the
  // cheapest look Windows has, taken once per perch of a scan.
  const std::wstring name = win32::system_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = ::GetLastError();
    // A file where a directory is on the way is nothing there, as ENOTDIR is
    // on POSIX: Windows says ERROR_PATH_NOT_FOUND or ERROR_DIRECTORY, Wine
    // ERROR_INVALID_NAME (each component was checked above, so the name
    // itself is valid).
    if (win32::is_missing(code) || code == ERROR_DIRECTORY || code == ERROR_INVALID_NAME) {
      return std::nullopt;
    }
    win32::throw_system_error("examining " + win32::display(path), code);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return win32::status_from_attributes(data.dwFileAttributes, 0, data.ftLastWriteTime);
  }
  // Only a search shows a reparse point's tag, which tells a link from a
  // file stored another way.
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      ::FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (win32::is_missing(code)) {
      return std::nullopt;
    }
    win32::throw_system_error("examining " + win32::display(path), code);
  }
  ::FindClose(search);
  return win32::status_from_attributes(found.dwFileAttributes, found.dwReserved0,
                                       found.ftLastWriteTime);
}

std::vector<std::string> Directory::entry_names(std::size_t limit) const {
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = path_ / L"*";
  const HANDLE search =
      ::FindFirstFileExW(win32::system_path(pattern).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    win32::throw_system_error("listing " + win32::display(path_), ::GetLastError());
  }
  struct Closer {
    HANDLE search;
    ~Closer() { ::FindClose(search); }
  } closer{search};
  std::vector<std::string> names;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      if (names.size() == limit) {
        return names;
      }
      names.push_back(win32::narrow(name));
    }
  } while (::FindNextFileW(search, &found));
  if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
    win32::throw_system_error("listing " + win32::display(path_) + " stopped early", code);
  }
  return names;
}

// Windows names the entries by path: the home is held without delete
// sharing, so its path keeps naming the directory held.
File Directory::create_file(std::string_view name) const {
  require_one_component(name, path_);
  return create_new_file(path_ / path_from_utf8(name));
}

void Directory::rename(std::string_view from, std::string_view to) const {
  require_one_component(from, path_);
  require_one_component(to, path_);
  replace_file(path_ / path_from_utf8(from), path_ / path_from_utf8(to));
}

RemoveStatus Directory::remove_file(std::string_view name) const {
  require_one_component(name, path_);
  return platform::remove_file(path_ / path_from_utf8(name));
}

void Directory::sync() const {
  sync_directory(path_);
}

}  // namespace zem::platform
