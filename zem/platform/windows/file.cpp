// Files on Windows: handles from CreateFileW, opened without following a
// reparse point and shared so that a reader never stands in a writer's way.
#include "zem/platform/file.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <accctrl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "win32.hpp"
#include "zem/error.hpp"
#include "zem/platform/windows_access.hpp"
#include "zem/platform/windows_path.hpp"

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
    File file(::CreateFileW(win32::system_path(path).c_str(), GENERIC_READ, win32::kShareAll,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
      const DWORD code = ::GetLastError();
      if (win32::is_missing(code)) {
        return opened;
      }
      throw_system_error("opening " + what, code);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool disk = ::GetFileType(file.native()) == FILE_TYPE_DISK;
    if (disk &&
        !::GetFileInformationByHandleEx(file.native(), FileAttributeTagInfo, &tag, sizeof tag)) {
      throw_system_error("examining " + what, ::GetLastError());
    }
    if (!disk || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      opened.status = Found::Other;
      return opened;
    }
    opened.status = Found::Opened;
    opened.file = std::move(file);
    return opened;
  }
  win32::Entry entry = win32::open_entry(path, GENERIC_READ, win32::kShareAll, nullptr, what);
  switch (entry.found) {
    case win32::Found::Missing:
      return opened;
    case win32::Found::Link:
      opened.status = Found::Link;
      return opened;
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || entry.is_directory()) {
    opened.status = Found::Other;
    return opened;
  }
  opened.status = Found::Opened;
  opened.file = std::move(entry.file);
  return opened;
}

File create_new_file(const std::filesystem::path& path) {
  // CREATE_NEW fails on any existing name, a link (even a dangling one)
  // included. DELETE sharing lets replace_file() rename it while still open.
  File file(::CreateFileW(win32::system_path(path).c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    throw_system_error("creating " + display(path), ::GetLastError());
  }
  return file;
}

namespace {

// Windows 10 1607 and later take renames and deletes with POSIX semantics
// (FileRenameInfoEx, FileDispositionInfoEx); the read-only flags came with
// 1809. Declared here with their documented values, which MinGW's headers
// give only for some target versions.
constexpr DWORD kRenameReplaceIfExists = 0x1;       // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kRenamePosixSemantics = 0x2;        // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr DWORD kRenameIgnoreReadOnly = 0x40;       // FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr DWORD kDispositionDelete = 0x1;           // FILE_DISPOSITION_FLAG_DELETE
constexpr DWORD kDispositionPosixSemantics = 0x2;   // FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;  // ..._FLAG_IGNORE_READONLY_ATTRIBUTE
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);       // FileRenameInfoEx
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // ...InfoEx

// FILE_RENAME_INFO with its Flags member (a union with ReplaceIfExists).
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD name_bytes;
  WCHAR name[1];
};
static_assert(offsetof(RenameInfoEx, root_directory) == offsetof(FILE_RENAME_INFO, RootDirectory));
static_assert(offsetof(RenameInfoEx, name) == offsetof(FILE_RENAME_INFO, FileName));

bool in_use(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
         code == ERROR_LOCK_VIOLATION;
}

// A replace or removal can be refused while another program (an indexer, an
// antivirus scanner, a backup agent) holds the file without delete sharing,
// or, on the classic calls, at all. Such programs hold a file for a moment,
// as zem's own readers do, so the call is tried again for a bounded time,
// well under the 10 s that other runs wait for the lock this one holds.
class InUsePatience {
 public:
  // Whether to try again after `code`; pauses first.
  bool again(DWORD code) {
    const auto now = std::chrono::steady_clock::now();
    if (!give_up_at_) {
      give_up_at_ = now + std::chrono::seconds(2);
    }
    if (!in_use(code) || now >= *give_up_at_) {
      return false;
    }
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, std::chrono::microseconds(50'000));
    return true;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> give_up_at_;
  std::chrono::microseconds pause_{500};
};

// Clears the read-only attribute of `path`, if set; whether it was.
bool clear_read_only(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  return ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
}

// The rename with POSIX semantics: the target goes even while others hold it
// open (with delete sharing) or it is read-only. 0, or the system's error.
DWORD rename_posix(const std::wstring& from, const std::wstring& to) {
  const File source(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, win32::kShareAll, nullptr,
                                  OPEN_EXISTING, win32::kNoFollow, nullptr));
  if (!source) {
    return ::GetLastError();
  }
  const std::size_t bytes = to.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(offsetof(RenameInfoEx, name) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly;
  info->root_directory = nullptr;
  info->name_bytes = static_cast<DWORD>(bytes);
  std::memcpy(info->name, to.data(), bytes);
  if (!::SetFileInformationByHandle(source.native(), kRenameInfoEx, info,
                                    static_cast<DWORD>(buffer.size()))) {
    return ::GetLastError();
  }
  return 0;
}

// The classic replace, for systems and file systems without the above: it
// fails while another handle holds the target, and on a read-only target.
DWORD rename_classic(const std::wstring& from, const std::wstring& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED && clear_read_only(to) &&
      ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return code;
}

}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring source = win32::system_path(from);
  const std::wstring target = win32::system_path(to);
  InUsePatience patience;
  bool posix = true;
  while (true) {
    DWORD code = posix ? rename_posix(source, target) : rename_classic(source, target);
    if (code != 0 && posix && win32::is_unsupported(code)) {
      posix = false;  // Wine answers ERROR_INVALID_PARAMETER
      continue;
    }
    if (code == 0) {
      return;
    }
    // A directory at `to` is refused with ERROR_ACCESS_DENIED too, and for good.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool directory =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory || !patience.again(code)) {
      throw_system_error("renaming " + display(from) + " to " + display(to), code);
    }
  }
}

namespace {

void remove_through(const File& handle, const std::filesystem::path& path, std::string_view what) {
  // POSIX semantics: the name goes at once, even while others (an indexer,
  // an antivirus) hold the file open, and a read-only file goes too.
  DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
  if (::SetFileInformationByHandle(handle.native(), kDispositionInfoEx, &flags, sizeof flags)) {
    return;
  }
  if (const DWORD code = ::GetLastError(); !win32::is_unsupported(code)) {
    throw_system_error("removing " + std::string(what), code);
  }
  // The classic disposition: the name goes when the last handle closes, and
  // not at all from a read-only file, whose attribute is cleared first.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handle.native(), FileDispositionInfo, &disposition,
                                   sizeof disposition)) {
    return;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_ACCESS_DENIED && clear_read_only(win32::system_path(path)) &&
      ::SetFileInformationByHandle(handle.native(), FileDispositionInfo, &disposition,
                                   sizeof disposition)) {
    return;
  }
  throw_system_error("removing " + std::string(what), code);
}

}  // namespace

namespace {

RemoveStatus remove_once(const std::filesystem::path& path, const std::string& what) {
  const win32::Entry entry =
      win32::open_entry(path, DELETE | FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, what);
  switch (entry.found) {
    case win32::Found::Missing:
      return RemoveStatus::Missing;
    case win32::Found::Link:
      if (!entry.file) {
        throw Error(what +
                    " is a link that this system opens only as what it leads to; left alone");
      }
      remove_through(entry.file, path, what);
      return RemoveStatus::Removed;
    case win32::Found::Opened:
      break;
  }
  if (!entry.on_disk || entry.is_directory()) {
    return RemoveStatus::NotAFile;
  }
  remove_through(entry.file, path, what);
  return RemoveStatus::Removed;
}

}  // namespace

RemoveStatus remove_file(const std::filesystem::path& path) {
  // Removed through a handle to the entry itself, never by name: Wine's
  // DeleteFileW and RemoveDirectoryW remove what a Unix link leads to. Opening
  // it for deletion is refused while another program holds it without delete
  // sharing, and so is the classic disposition while any handle is open: both
  // are waited out as a replace is.
  const std::string what = display(path);
  InUsePatience patience;
  while (true) {
    try {
      return remove_once(path, what);
    } catch (const win32::SystemError& error) {
      if (!patience.again(error.code())) {
        throw;
      }
    }
  }
}

void sync_directory(const std::filesystem::path& dir) {
  // Where the file system or the access rules refuse, the classic rename's
  // write-through and NTFS's ordered log are what remains.
  if (const DWORD code = win32::flush_directory(win32::system_path(dir)); code != 0) {
    throw_system_error("flushing the directory " + display(dir), code);
  }
}

namespace {

// A home zem creates keeps out whoever its parent would let in: where the
// parent passes write access on only to the user, the system and the
// administrators (the profile), the home inherits the parent's list whole;
// elsewhere it gets a protected list of its own (windows_access.hpp). The
// calls live in advapi32, which is loaded here only, not on every Stop hook.
class HomeSecurity {
 public:
  explicit HomeSecurity(const std::wstring& parent) {
    advapi_ = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (advapi_ == nullptr) {
      throw_system_error("loading advapi32.dll for the home's access rules", ::GetLastError());
    }
    try {
      const std::string user = user_sid();
      if (lets_others_write(parent_entries(parent), user)) {
        build(protected_home_rules(user));
      }
    } catch (...) {
      ::FreeLibrary(advapi_);
      throw;
    }
  }
  ~HomeSecurity() {
    ::LocalFree(attributes_.lpSecurityDescriptor);
    ::FreeLibrary(advapi_);
  }
  HomeSecurity(const HomeSecurity&) = delete;
  HomeSecurity& operator=(const HomeSecurity&) = delete;

  // Null where the home inherits its parent's list.
  SECURITY_ATTRIBUTES* attributes() {
    return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr;
  }

 private:
  template <typename Function>
  Function function(const char* name) const {
    const FARPROC entry = ::GetProcAddress(advapi_, name);
    if (entry == nullptr) {
      throw_system_error(std::string("finding ") + name, ::GetLastError());
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(entry));
  }

  std::string sid_text(PSID sid) const {
    using SidToText = BOOL(WINAPI*)(PSID, LPWSTR*);
    wchar_t* text = nullptr;
    if (!function<SidToText>("ConvertSidToStringSidW")(sid, &text)) {
      throw_system_error("reading an account of an access list", ::GetLastError());
    }
    std::string narrow = win32::narrow(text);
    ::LocalFree(text);
    return narrow;
  }

  std::string user_sid() const {
    using OpenToken = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*);
    using TokenInformation = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD, DWORD*);
    HANDLE raw_token = nullptr;
    if (!function<OpenToken>("OpenProcessToken")(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
      throw_system_error("reading the user of this process", ::GetLastError());
    }
    const File token(raw_token);
    DWORD size = 0;
    const auto token_information = function<TokenInformation>("GetTokenInformation");
    token_information(token.native(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !token_information(token.native(), TokenUser, user.data(), size, &size)) {
      throw_system_error("reading the user of this process", ::GetLastError());
    }
    return sid_text(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  }

  // The entries of the parent's access list; nothing for a list that lets
  // everyone in (none at all, as on FAT) or one that cannot be read, both
  // of which the home is protected from.
  std::optional<std::vector<WindowsAccessEntry>> parent_entries(const std::wstring& parent) const {
    using SecurityInfo = DWORD(WINAPI*)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*,
                                        PACL*, PACL*, PSECURITY_DESCRIPTOR*);
    const File directory(::CreateFileW(parent.c_str(), READ_CONTROL, win32::kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory) {
      return std::nullopt;
    }
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (function<SecurityInfo>("GetSecurityInfo")(directory.native(), SE_FILE_OBJECT,
                                                  DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                  &list, nullptr, &descriptor) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    struct Freed {
      PSECURITY_DESCRIPTOR descriptor;
      ~Freed() { ::LocalFree(descriptor); }
    } freed{descriptor};
    if (list == nullptr) {
      return std::nullopt;
    }
    // The list's layout is documented (ACL, then AceCount entries, each
    // starting with an ACE_HEADER); allowing and denying entries carry
    // their rights and account at the same places.
    std::vector<WindowsAccessEntry> entries;
    const auto* at = reinterpret_cast<const unsigned char*>(list) + sizeof(ACL);
    for (WORD i = 0; i < list->AceCount; ++i) {
      const auto* header = reinterpret_cast<const ACE_HEADER*>(at);
      WindowsAccessEntry entry;
      entry.inherited = (header->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
      switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_DENIED_ACE_TYPE: {
          const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(at);
          entry.kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? WindowsAccessEntry::Kind::Allow
                                                                  : WindowsAccessEntry::Kind::Deny;
          entry.mask = ace->Mask;
          entry.sid = sid_text(const_cast<DWORD*>(&ace->SidStart));
          break;
        }
        default:
          entry.kind = WindowsAccessEntry::Kind::Other;
          break;
      }
      entries.push_back(std::move(entry));
      at += header->AceSize;
    }
    return entries;
  }

  void build(const std::string& rules) {
    using TextToDescriptor = BOOL(WINAPI*)(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
    if (!function<TextToDescriptor>("ConvertStringSecurityDescriptorToSecurityDescriptorW")(
            win32::widen(rules).c_str(), 1 /* SDDL_REVISION_1 */, &attributes_.lpSecurityDescriptor,
            nullptr)) {
      throw_system_error("making the home's access rules", ::GetLastError());
    }
  }

  HMODULE advapi_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace

void ensure_directory(const std::filesystem::path& dir) {
  const std::wstring name = win32::system_path(dir);
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const auto split = split_windows_path(std::wstring_view(name));
    if (!split) {
      throw Error("cannot create " + display(dir) + ": it is the root of a volume or share");
    }
    HomeSecurity security(split->parent);
    if (!::CreateDirectoryW(name.c_str(), security.attributes())) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_PATH_NOT_FOUND) {
        throw Error("cannot create " + display(dir) + ": its parent directory does not exist");
      }
      if (code != ERROR_ALREADY_EXISTS) {
        throw_system_error("creating directory " + display(dir), code);
      }
    }
    attributes = ::GetFileAttributesW(name.c_str());
  }
  // A link to a directory counts as one: the attributes are those of the link,
  // which Windows marks as a directory too.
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
      win32::open_entry(path, FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr, display(path));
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
  const std::wstring name = win32::system_path(path);
  const File file(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, win32::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD code = ::GetLastError();
    if (win32::is_missing(code)) {
      return std::nullopt;
    }
    throw_system_error("resolving " + display(path), code);
  }
  // The \\?\ form the system gives (\\?\C:\a, \\?\UNC\s\h\a), else one
  // through the volume's GUID, which needs no drive letter. Where neither is
  // given (a volume without a mount point, some shares, an AppContainer), the
  // path as named: its links are then left unresolved, which only costs the
  // user's own path the resolution; inside the home nothing is followed
  // either way.
  constexpr DWORD kForms[] = {VOLUME_NAME_DOS | FILE_NAME_NORMALIZED,
                              VOLUME_NAME_GUID | FILE_NAME_NORMALIZED};
  for (const DWORD flags : kForms) {
    DWORD error = 0;
    if (auto resolved = win32::final_path(file.native(), flags, error)) {
      return std::filesystem::path(std::move(*resolved));
    }
  }
  return std::filesystem::path(name);
}

}  // namespace zem::platform
