// Files as zem uses them on every system: opened without blocking on a FIFO or
// device and without following a link, written completely, flushed for real.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "zem/platform/found.hpp"

namespace zem::platform {

#if defined(_WIN32)
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

// Owns one open file or directory and closes it when dropped.
class File {
 public:
  File() noexcept;
  explicit File(NativeHandle handle) noexcept;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool valid() const noexcept;
  explicit operator bool() const noexcept { return valid(); }
  NativeHandle native() const noexcept { return handle_; }

  // Reads at most buffer.size() bytes; returns 0 only at the end. Retries
  // interrupted reads. Throws Error naming `what`.
  std::size_t read(std::span<char> buffer, std::string_view what) const;

  // Writes all of `bytes`, continuing short and interrupted writes.
  // Throws Error naming `what`.
  void write_all(std::string_view bytes, std::string_view what) const;

  // Makes the data written so far durable, so that a power cut after this
  // returns keeps it (on macOS this takes F_FULLFSYNC, not fsync).
  // Throws Error naming `what`.
  void flush(std::string_view what) const;

 private:
  NativeHandle handle_;
};

enum class LinkPolicy { Refuse, Follow };

struct OpenedFile {
  Found status = Found::Missing;
  File file;  // valid only when Opened
};

// Opens `path` read-only as a regular file, never blocking on a FIFO or device
// and, with LinkPolicy::Refuse, never following a link at its last component.
// Throws Error for every failure but those Found names.
OpenedFile open_regular_file(const std::filesystem::path& path, LinkPolicy links);

// Creates `path` as a new regular file open for writing, readable by its
// owner only (POSIX; Windows files take the directory's inherited
// permissions); fails when anything, a link included, is already there, so
// it never opens an existing file. Throws Error naming the path.
File create_new_file(const std::filesystem::path& path);

// Renames `from` over `to` in one step: a crash leaves one or the other, and
// a link at `to` is replaced, not followed. Where the system refuses while
// another process has `to` open, it retries for a bounded time. Durable once
// sync_directory() of the directory returns. Throws Error naming both.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

enum class RemoveStatus { Removed, Missing, NotAFile };

// Removes the file (or link) `path`; a directory there is left alone and
// reported as NotAFile. Throws Error for other failures.
RemoveStatus remove_file(const std::filesystem::path& path);

// Flushes the directory `dir` itself, so that names created, renamed or
// removed in it survive a power cut; nothing to do where the file system
// journals names on its own. Throws Error on failure.
void sync_directory(const std::filesystem::path& dir);

// Creates the directory `dir` (owner-only where the system has modes) unless
// something is there; its parent must exist. Throws Error when that fails or
// what is there is not a directory (a link to one counts as one).
void ensure_directory(const std::filesystem::path& dir);

// What a look finds. A look asks for no kind, so it names the kind it finds;
// an open answers in Found, relative to the kind it asked for.
enum class EntryKind { Missing, Regular, Directory, Link, Other };

// What is at `path`, without following a link at its last component.
// Throws Error when it cannot be examined.
EntryKind entry_kind(const std::filesystem::path& path);

// `path` made absolute with every link resolved, or nothing when it does not
// exist. Throws Error for other failures.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

}  // namespace zem::platform
