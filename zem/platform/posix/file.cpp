/*
 * Wraps a POSIX descriptor in an owning File, where -1 stands for no file, and builds the path
 * operations on it. Outcomes a caller can expect, such as a missing entry or a link, mostly come
 * back as values, while other failures are thrown with their errno. For a replacement that
 * survives a power cut, the new file must be flushed before replace_file renames it, and the
 * directory synced afterwards.
 */
#include "zem/platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "flush_file_data.hpp"
#include "system_error.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

using posix::throw_errno;

File::File() noexcept : handle_(-1) {}

File::File(NativeHandle handle) noexcept : handle_(handle) {}

// Leaves -1 in the source, so that only one of the two destructors closes the descriptor.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (handle_ >= 0) {
      ::close(handle_);
    }
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) {
    // A failed close cannot be retried; the descriptor is gone either way.
    ::close(handle_);
  }
}

bool File::valid() const noexcept {
  return handle_ >= 0;
}

// One successful read is enough: the count may be less than the buffer holds, and 0 for a
// non-empty buffer means end of file. Only an interrupted call is repeated.
std::size_t File::read(std::span<char> buffer, std::string_view what) const {
  while (true) {
    const ssize_t got = ::read(handle_, buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw_errno("reading " + std::string(what), errno);
    }
  }
}

void File::write_all(std::string_view bytes, std::string_view what) const {
  while (!bytes.empty()) {
    const ssize_t written = ::write(handle_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno("writing " + std::string(what), errno);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round starts at the fifth.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void File::flush(std::string_view what) const {
  if (posix::flush_file_data(handle_) != 0) {
    throw_errno("flushing " + std::string(what), errno);
  }
}

namespace {

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the type check after it
// is reached at all.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

OpenedFile open_regular_file(const std::filesystem::path& path, LinkPolicy links) {
  const int flags = kReadFlags | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
  File file(::open(path.c_str(), flags));
  if (!file) {
    // Saved at once, because entry_kind below makes system calls that can overwrite errno.
    const int error_number = errno;
    if (error_number == ENOENT) {
      return {};
    }
    // O_NOFOLLOW fails with ELOOP on a link (EMLINK on some BSDs).
    if (links == LinkPolicy::Refuse && (error_number == ELOOP || error_number == EMLINK) &&
        entry_kind(path) == EntryKind::Link) {
      return {Found::Link, File()};
    }
    throw_errno("opening " + path_to_utf8(path), error_number);
  }
  // Examines the open descriptor, not the path, so the file checked is the file returned even if
  // the path is replaced meanwhile.
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) {
    throw_errno("examining " + path_to_utf8(path), errno);
  }
  if (!S_ISREG(info.st_mode)) {
    return {Found::Other, File()};
  }
  return {Found::Opened, std::move(file)};
}

// An entry already at the path is an error (EEXIST), not a status. Mode 0600 admits the owner
// alone, and the umask can only narrow it.
File create_new_file(const std::filesystem::path& path) {
  // O_EXCL with O_NOFOLLOW creates a new regular file or fails: it never
  // opens a FIFO, a device or a link that is already there.
  File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) {
    throw_errno("creating " + path_to_utf8(path), errno);
  }
  return file;
}

// Both paths must be on one file system; rename fails with EXDEV otherwise, and that is thrown.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename replaces `to` in one step, whoever has it open.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw_errno("renaming " + path_to_utf8(from) + " to " + path_to_utf8(to), errno);
  }
}

// unlink does not follow a link at the end of the path: the link goes, its target stays.
RemoveStatus remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) {
    return RemoveStatus::Removed;
  }
  const int error_number = errno;
  if (error_number == ENOENT) {
    return RemoveStatus::Missing;
  }
  // Linux says EISDIR for a directory; POSIX allows EPERM, which macOS says.
  if (error_number == EISDIR ||
      (error_number == EPERM && entry_kind(path) == EntryKind::Directory)) {
    return RemoveStatus::NotAFile;
  }
  throw_errno("removing " + path_to_utf8(path), error_number);
}

// Flushing a file does not store its name; syncing the directory makes a creation, rename or
// removal in it last.
void sync_directory(const std::filesystem::path& dir) {
  const File file(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file) {
    throw_errno("opening directory " + path_to_utf8(dir), errno);
  }
  if (::fsync(file.native()) != 0) {
    throw_errno("flushing directory " + path_to_utf8(dir), errno);
  }
}

void ensure_directory(const std::filesystem::path& dir) {
  // Makes the last component only. EEXIST is accepted here because the entry may be a directory
  // already, which the check below settles.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno == ENOENT) {
      throw Error("cannot create " + path_to_utf8(dir) + ": its parent directory does not exist");
    }
    throw_errno("creating directory " + path_to_utf8(dir), errno);
  }
  // stat follows links, so a link to a directory passes.
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    throw_errno("examining " + path_to_utf8(dir), errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw Error(path_to_utf8(dir) + " exists and is not a directory");
  }
}

// lstat reports a link as itself, even a dangling one. Only ENOENT counts as missing; a path that
// runs through a regular file (ENOTDIR) throws.
EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return EntryKind::Missing;
    }
    throw_errno("examining " + path_to_utf8(path), errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return EntryKind::Link;
  }
  if (S_ISREG(info.st_mode)) {
    return EntryKind::Regular;
  }
  if (S_ISDIR(info.st_mode)) {
    return EntryKind::Directory;
  }
  return EntryKind::Other;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  struct Freer {
    void operator()(char* text) const noexcept { std::free(text); }
  };
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  const std::unique_ptr<char, Freer> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    throw_errno("resolving " + path_to_utf8(path), errno);
  }
  return std::filesystem::path(resolved.get());
}

}  // namespace zem::platform
