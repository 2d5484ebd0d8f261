// Small POSIX file helpers: bounded reads, complete writes, directory creation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "zem/unique_fd.hpp"

namespace zem {

// What a bounded read got: at most `limit` bytes, and whether more followed.
struct BoundedRead {
  std::string bytes;
  bool truncated = false;
};

// Reads `fd` to its end or until `limit` bytes are in, retrying interrupted
// reads. Throws Error (with `what` as context) on a read error.
BoundedRead read_up_to(int fd, std::size_t limit, std::string_view what);

// As read_up_to for a regular file whose size `size` is known (from fstat):
// the buffer is sized once and a file no larger than expected is read in one
// call, a short read being its end. A file that grew is read on to `limit`.
BoundedRead read_regular_up_to(int fd, std::size_t size, std::size_t limit, std::string_view what);

// Writes all of `bytes`, continuing short and interrupted writes.
// Throws Error (with `what` as context) on a write error.
void write_all(int fd, std::string_view bytes, std::string_view what);

enum class LinkPolicy { Refuse, Follow };

// Opens `path` read-only and close-on-exec, never blocking on a FIFO; with
// LinkPolicy::Refuse a symbolic link in the last component is an error.
// Returns an invalid descriptor when nothing exists at `path`; throws Error for
// every other failure and for anything that is not a regular file.
UniqueFd open_regular_file(const std::filesystem::path& path, LinkPolicy links);

// As above with LinkPolicy::Refuse, relative to the directory `dir_fd`.
UniqueFd open_regular_file_at(int dir_fd, const char* name, std::string_view what);

// Creates the directory `dir` (mode 0700) unless it exists; its parent must
// exist already, so a mistyped path never grows a tree of directories.
// Throws Error when that fails or something else than a directory is there.
void ensure_directory(const std::filesystem::path& dir);

// Throws Error, naming `path` and what is there, unless `path` is missing or a
// regular file; a symbolic link is refused, not followed. For files another
// library opens by name, which must not meet a FIFO, device or link.
void require_absent_or_regular(const std::filesystem::path& path, std::string_view what);

// Flushes the directory `dir` itself, so that names created, renamed or
// removed in it survive a power cut. Throws Error on failure.
void sync_directory(const std::filesystem::path& dir);

}  // namespace zem
