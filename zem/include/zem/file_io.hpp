// Small POSIX file helpers: bounded reads, complete writes, directory creation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zem/unique_fd.hpp"

namespace zem {

// What is being read: a regular file reads short only at its end, so a short
// read ends it without one more read; anything else ends at a read of 0 bytes.
enum class Source { Stream, RegularFile };

// The one bounded-read loop: hands out what `fd` holds, read by read, into the
// caller's buffer, up to `limit` bytes in all. Retries interrupted reads and
// throws Error (with `what` as context) on a read error.
class BoundedReader {
 public:
  BoundedReader(int fd, std::size_t limit, std::string_view what, Source source);

  // The bytes of the next read, in `buffer`; empty once the end or the limit
  // is reached.
  std::string_view next(std::span<char> buffer);

  // Whether more than `limit` bytes were there (the rest is not read).
  bool truncated() const { return truncated_; }

 private:
  int fd_;
  std::size_t limit_;
  std::string_view what_;
  Source source_;
  std::size_t total_ = 0;
  bool done_ = false;
  bool truncated_ = false;
};

// What a bounded read got: at most `limit` bytes, and whether more followed.
struct BoundedRead {
  std::string bytes;
  bool truncated = false;
};

// Reads `fd` to its end or until `limit` bytes are in, through BoundedReader.
BoundedRead read_up_to(int fd, std::size_t limit, std::string_view what,
                       Source source = Source::Stream);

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
