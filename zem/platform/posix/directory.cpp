/*
 * Keeps a directory open by its descriptor and reaches entries relative to it, so that a later
 * rename or replacement of the path does not redirect the work. Directory::open gives the first
 * handle; open_subdirectory and open_file go down from there. The stored path words error messages
 * and builds the paths of subdirectories. Expected outcomes such as a missing entry or a link come
 * back as statuses, while other failures are mostly thrown with their errno.
 */
#include "zem/platform/directory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "file_status_of_stat.hpp"
#include "open_beneath.hpp"
#include "system_error.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

using posix::throw_errno;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Examines the entry itself, not its target; a failed look counts as no link. The call may
// overwrite errno, so callers save theirs first.
bool is_link_at(int dir_fd, const char* name) {
  struct stat info {};
  return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// What opening a directory found; `error` is the errno of a failure that is
// none of the statuses.
struct DirectoryOpen {
  // Means something only while `error` is 0: an unclassified failure leaves it at Missing, so
  // callers test `error` first.
  Found status = Found::Missing;
  File file;
  int error = 0;
};

// Opens the directory `name` under `dir_fd` (AT_FDCWD for a whole path).
// With O_NOFOLLOW | O_DIRECTORY a link fails with ELOOP, or with ENOTDIR as a
// plain file does, so a failure is told apart by looking at the entry.
DirectoryOpen open_directory_at(int dir_fd, const char* name) {
  DirectoryOpen result;
  result.file = File(::openat(dir_fd, name, kDirectoryFlags));
  if (result.file) {
    result.status = Found::Opened;
    return result;
  }
  const int error_number = errno;
  if (error_number == ENOENT) {
    result.status = Found::Missing;
  } else if ((error_number == ELOOP || error_number == EMLINK || error_number == ENOTDIR) &&
             is_link_at(dir_fd, name)) {
    result.status = Found::Link;
  } else if (error_number == ENOTDIR) {
    // No link stands at the name, so something there, or on the way to it in a whole path, is not
    // a directory.
    result.status = Found::Other;
  } else {
    result.error = error_number;
  }
  return result;
}

}  // namespace

Directory::Directory(File handle, std::filesystem::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

// O_NOFOLLOW guards the last component alone: links earlier in `path` are followed. `directory` is
// filled in only when the status is Opened.
OpenedDirectory Directory::open(const std::filesystem::path& path) {
  DirectoryOpen opened = open_directory_at(AT_FDCWD, path.c_str());
  if (opened.error != 0) {
    throw_errno("opening " + path_to_utf8(path), opened.error);
  }
  OpenedDirectory result;
  result.status = opened.status;
  if (opened.status == Found::Opened) {
    result.directory = Directory(std::move(opened.file), path);
  }
  return result;
}

// Meant for a single component, since O_NOFOLLOW would not cover links in the earlier parts of a
// longer name.
OpenedDirectory Directory::open_subdirectory(std::string_view name) const {
  const std::string component(name);
  const std::filesystem::path path = path_ / path_from_utf8(name);
  DirectoryOpen opened = open_directory_at(handle_.native(), component.c_str());
  if (opened.error != 0) {
    throw_errno("opening " + path_to_utf8(path), opened.error);
  }
  OpenedDirectory result;
  result.status = opened.status;
  if (opened.status == Found::Opened) {
    result.directory = Directory(std::move(opened.file), path);
  }
  return result;
}

// Tries the single system call first; an empty answer means undecided, not failed, and the walk
// below then finds the exact status. For "a/b/c" it opens a, then b beneath a, and at the last
// component c as a file.
OpenedFile Directory::open_file(std::string_view relative) const {
  if (auto decided = posix::open_beneath_in_one_step(handle_.native(), relative)) {
    return std::move(*decided);
  }
  // Component by component, each opened beneath the last without following
  // a link, so that nothing on the way can lead outside.
  int parent = handle_.native();
  // Owns the intermediate directory that `parent` refers to; on the first round `parent` is this
  // object's own handle, which must stay open.
  File held;
  std::filesystem::path at = path_;
  std::string_view rest = relative;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string component(rest.substr(0, slash));
    at /= path_from_utf8(component);
    if (slash == std::string_view::npos) {
      File file(
          ::openat(parent, component.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (!file) {
        const int error_number = errno;
        if (error_number == ENOENT || error_number == ENOTDIR) {
          return {Found::Missing, File()};
        }
        if ((error_number == ELOOP || error_number == EMLINK) &&
            is_link_at(parent, component.c_str())) {
          return {Found::Link, File()};
        }
        throw_errno("opening " + path_to_utf8(at), error_number);
      }
      struct stat info {};
      if (::fstat(file.native(), &info) != 0) {
        throw_errno("examining " + path_to_utf8(at), errno);
      }
      // Checked on the open descriptor, so the entry cannot be swapped between check and use. A
      // directory opens read-only without error and is turned away here.
      if (!S_ISREG(info.st_mode)) {
        return {Found::Other, File()};
      }
      return {Found::Opened, std::move(file)};
    }
    DirectoryOpen next = open_directory_at(parent, component.c_str());
    if (next.error != 0) {
      throw_errno("opening " + path_to_utf8(at), next.error);
    }
    if (next.status == Found::Link) {
      return {Found::Link, File()};
    }
    // A plain file in the middle of the path reads as Missing, because nothing can exist beneath
    // it.
    if (next.status != Found::Opened) {
      return {Found::Missing, File()};
    }
    held = std::move(next.file);
    parent = held.native();
    rest.remove_prefix(slash + 1);
  }
}

// A dangling link counts as present, and any failure to look, not just a missing entry, gives
// false.
bool Directory::contains(std::string_view name) const {
  const std::string component(name);
  struct stat info {};
  return ::fstatat(handle_.native(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

FileStatus Directory::status() const {
  return status_of(handle_, path_to_utf8(path_));
}

// Links in the earlier components are followed; the last one is described itself, even when it is
// a link.
std::optional<FileStatus> Directory::entry_status(std::string_view relative) const {
  const std::string name(relative);
  struct stat info {};
  if (::fstatat(handle_.native(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) {
      return std::nullopt;
    }
    throw_errno("examining " + path_to_utf8(path_ / path_from_utf8(relative)), error_number);
  }
  return posix::status_from_stat(info);
}

// Names come in the system's order, unsorted. A result of exactly `limit` names does not tell
// whether more remain.
std::vector<std::string> Directory::entry_names(std::size_t limit) const {
  // fdopendir takes over a descriptor of its own, so that this one stays.
  const int listing_fd = ::openat(handle_.native(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) {
    throw_errno("listing " + path_to_utf8(path_), errno);
  }
  struct Closer {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, Closer> listing(::fdopendir(listing_fd));
  if (!listing) {
    // Saved before close, which may change errno. The descriptor is closed by hand only here;
    // after success closedir closes it.
    const int error_number = errno;
    ::close(listing_fd);
    throw_errno("listing " + path_to_utf8(path_), error_number);
  }
  std::vector<std::string> names;
  while (names.size() < limit) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (const int error_number = errno; error_number != 0) {
        throw_errno("listing " + path_to_utf8(path_) + " stopped early", error_number);
      }
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  return names;
}

File Directory::create_file(std::string_view name) const {
  const std::string component(name);
  // O_EXCL with O_NOFOLLOW creates a new regular file or fails: it never
  // opens a FIFO, a device or a link that is already there.
  File file(::openat(handle_.native(), component.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    throw_errno("creating " + path_to_utf8(path_ / path_from_utf8(name)), errno);
  }
  return file;
}

// An existing file at `to` is replaced in one step, so other processes see either the old or the
// new one. The change is sure to survive a crash only after sync().
void Directory::rename(std::string_view from, std::string_view to) const {
  const std::string source(from);
  const std::string target(to);
  if (::renameat(handle_.native(), source.c_str(), handle_.native(), target.c_str()) != 0) {
    throw_errno("renaming " + path_to_utf8(path_ / path_from_utf8(from)) + " to " +
                    path_to_utf8(path_ / path_from_utf8(to)),
                errno);
  }
}

// Removes a link itself, never its target. A missing entry is a status, so repeating a removal
// does no harm.
RemoveStatus Directory::remove_file(std::string_view name) const {
  const std::string component(name);
  if (::unlinkat(handle_.native(), component.c_str(), 0) == 0) {
    return RemoveStatus::Removed;
  }
  const int error_number = errno;
  if (error_number == ENOENT) {
    return RemoveStatus::Missing;
  }
  // Linux says EISDIR for a directory; POSIX allows EPERM, which macOS says.
  struct stat info {};
  // EPERM can also mean a real refusal, so the entry is examined before it is reported as a
  // directory.
  if (error_number == EISDIR ||
      (error_number == EPERM &&
       ::fstatat(handle_.native(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
       S_ISDIR(info.st_mode))) {
    return RemoveStatus::NotAFile;
  }
  throw_errno("removing " + path_to_utf8(path_ / path_from_utf8(name)), error_number);
}

// Flushes the entries, not the files' contents: a creation, rename or removal needs this call
// after it to be durable.
void Directory::sync() const {
  if (::fsync(handle_.native()) != 0) {
    throw_errno("flushing directory " + path_to_utf8(path_), errno);
  }
}

}  // namespace zem::platform
