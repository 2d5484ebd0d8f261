// Files on Windows: handles from CreateFileW, opened without following a
// reparse point and shared so that a reader never stands in a writer's way.
#include "zem/platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "win32.hpp"
#include "zem/error.hpp"

namespace zem::platform {

using win32::display;
using win32::throw_system_error;

namespace {

HANDLE normalized(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// ReadFile and WriteFile take a DWORD count.
DWORD chunk_of(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
}

}  // namespace

File::File() noexcept : handle_(nullptr) {}

File::File(NativeHandle handle) noexcept : handle_(normalized(handle)) {}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (valid()) {
      ::CloseHandle(handle_);
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() {
  if (valid()) {
    ::CloseHandle(handle_);
  }
}

bool File::valid() const noexcept {
  return handle_ != nullptr;
}

std::size_t File::read(std::span<char> buffer, std::string_view what) const {
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer.data(), chunk_of(buffer.size()), &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has closed is at its end.
    if (code == ERROR_BROKEN_PIPE) {
      return 0;
    }
    throw_system_error("reading " + std::string(what), code);
  }
  return got;
}

void File::write_all(std::string_view bytes, std::string_view what) const {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle_, bytes.data(), chunk_of(bytes.size()), &written, nullptr)) {
      throw_system_error("writing " + std::string(what), ::GetLastError());
    }
    bytes.remove_prefix(written);
  }
}

void File::flush(std::string_view what) const {
  if (!::FlushFileBuffers(handle_)) {
    throw_system_error("flushing " + std::string(what), ::GetLastError());
  }
}

OpenedFile open_regular_file(const std::filesystem::path& path, LinkPolicy links) {
  const std::string what = display(path);
  OpenedFile opened;
  if (links == LinkPolicy::Follow) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, to be told apart below.
    File file(::CreateFileW(path.c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (win32::is_missing(code)) {
        return opened;
      }
      throw_system_error("opening " + what, code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = ::GetFileType(file.native()) == FILE_TYPE_DISK;
    if (disk && !::GetFileInformationByHandle(file.native(), &info)) {
      throw_system_error("examining " + what, ::GetLastError());
    }
    if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      opened.status = OpenStatus::NotRegular;
      return opened;
    }
    opened.status = OpenStatus::Opened;
    opened.file = std::move(file);
    return opened;
  }
  win32::Entry entry = win32::open_entry(path, GENERIC_READ, win32::kShareAll, {}, what);
  switch (entry.found) {
    case win32::Found::Missing:
      return opened;
    case win32::Found::Link:
      opened.status = OpenStatus::Link;
      return opened;
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || entry.is_directory()) {
    opened.status = OpenStatus::NotRegular;
    return opened;
  }
  opened.status = OpenStatus::Opened;
  opened.file = std::move(entry.file);
  return opened;
}

File create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing name, a link (even a dangling one)
  // included. DELETE sharing lets replace_file() rename it while still open.
  File file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file) {
    throw_system_error("creating " + display(path), ::GetLastError());
  }
  return file;
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Windows refuses to replace a file that another handle has open (Wine
  // does too, FILE_SHARE_DELETE or not); every reader of zem holds its file
  // for a moment only, so the rename is tried again for a bounded time.
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto give_up_at = std::chrono::steady_clock::now() + kPatience;
  auto pause = std::chrono::microseconds(500);
  while (!::MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = ::GetLastError();
    const bool in_use = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                        code == ERROR_LOCK_VIOLATION;
    // A directory at `to` is refused with ERROR_ACCESS_DENIED too, and for good.
    const DWORD target = ::GetFileAttributesW(to.c_str());
    const bool directory =
        target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!in_use || directory || std::chrono::steady_clock::now() >= give_up_at) {
      throw_system_error("renaming " + display(from) + " to " + display(to), code);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(50'000));
  }
}

namespace {

void remove_through(const File& handle, std::string_view what) {
  // The name goes when the last handle to the file closes.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!::SetFileInformationByHandle(handle.native(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
    throw_system_error("removing " + std::string(what), ::GetLastError());
  }
}

}  // namespace

RemoveStatus remove_file(const std::filesystem::path& path) {
  // Removed through a handle to the entry itself, never by name: Wine's
  // DeleteFileW and RemoveDirectoryW remove what a Unix link leads to.
  const std::string what = display(path);
  const win32::Entry entry =
      win32::open_entry(path, DELETE | FILE_READ_ATTRIBUTES, win32::kShareAll, {}, what);
  switch (entry.found) {
    case win32::Found::Missing:
      return RemoveStatus::Missing;
    case win32::Found::Link:
      if (!entry.file) {
        throw Error(what +
                    " is a link that this system opens only as what it leads to; left alone");
      }
      remove_through(entry.file, what);
      return RemoveStatus::Removed;
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || entry.is_directory()) {
    return RemoveStatus::NotAFile;
  }
  remove_through(entry.file, what);
  return RemoveStatus::Removed;
}

void sync_directory(const std::filesystem::path&) {
  // Windows has no flush for a directory's entries and needs none: NTFS logs
  // every name change, FlushFileBuffers commits that log with the file, and
  // MOVEFILE_WRITE_THROUGH returns only once the rename is on the disk.
}

void ensure_directory(const std::filesystem::path& dir) {
  // The directory inherits its access rules from its parent: under the user's
  // profile, that already keeps other users out.
  if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
      throw Error("cannot create " + display(dir) + ": its parent directory does not exist");
    }
    if (code != ERROR_ALREADY_EXISTS) {
      throw_system_error("creating directory " + display(dir), code);
    }
  }
  // A link to a directory counts as one: the attributes are those of the link,
  // which Windows marks as a directory too.
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    throw_system_error("examining " + display(dir), ::GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw Error(display(dir) + " exists and is not a directory");
  }
}

EntryKind entry_kind(const std::filesystem::path& path) {
  // Asking for the attributes only needs no right to read the entry, and
  // shares with every other open.
  const win32::Entry entry =
      win32::open_entry(path, FILE_READ_ATTRIBUTES, win32::kShareAll, {}, display(path));
  switch (entry.found) {
    case win32::Found::Missing:
      return EntryKind::Missing;
    case win32::Found::Link:
      return EntryKind::Link;
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk) {
    return EntryKind::Other;
  }
  return entry.is_directory() ? EntryKind::Directory : EntryKind::Regular;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  const File file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (win32::is_missing(code)) {
      return std::nullopt;
    }
    throw_system_error("resolving " + display(path), code);
  }
  std::wstring resolved = win32::final_path(file.native(), display(path));
  // The final path starts with \\?\ (\\?\UNC\ on a share); the plain form is
  // the one users and messages know.
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLocal = L"\\\\?\\";
  // A path that long keeps it: without it, the system refuses it.
  if (resolved.size() >= MAX_PATH + kLocal.size()) {
    return std::filesystem::path(std::move(resolved));
  }
  if (resolved.starts_with(kUnc)) {
    resolved.replace(0, kUnc.size(), L"\\\\");
  } else if (resolved.starts_with(kLocal)) {
    resolved.erase(0, kLocal.size());
  }
  return std::filesystem::path(std::move(resolved));
}

}  // namespace zem::platform
