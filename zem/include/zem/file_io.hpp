// Bounded reads of open files, the one read of a small file by name, and the
// check on files another library opens by name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zem/platform/file.hpp"

namespace zem {

// What is being read: a regular file reads short only at its end, so a short
// read ends it without one more read; anything else ends at a read of 0 bytes.
enum class Source { Stream, RegularFile };

// The one bounded-read loop: hands out what `file` holds, read by read, into
// the caller's buffer, up to `limit` bytes in all. Throws Error (with `what`
// as context) on a read error.
class BoundedReader {
 public:
  BoundedReader(const platform::File& file, std::size_t limit, std::string_view what,
                Source source);

  // The bytes of the next read, in `buffer`; empty once the end or the limit
  // is reached.
  std::string_view next(std::span<char> buffer);

  // Whether more than `limit` bytes were there (the rest is not read).
  bool truncated() const { return truncated_; }

 private:
  const platform::File& file_;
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

// Reads `file` to its end or until `limit` bytes are in, through BoundedReader.
BoundedRead read_up_to(const platform::File& file, std::size_t limit, std::string_view what,
                       Source source = Source::Stream);

// What a read of a small file found: the file's bytes, or why there are none.
struct SmallFile {
  platform::Found kind =
      platform::Found::Missing;  // Opened: `bytes` holds the file, up to the limit
  std::string bytes;
  bool truncated = false;  // more than the limit was there (the rest is not read)
};

// Reads a small file already opened by name (or tells why it did not open):
// up to `limit` bytes, one byte more telling a larger file. Throws Error
// (with `what` as context) on a read error.
SmallFile read_small_file(const platform::OpenedFile& opened, std::size_t limit,
                          std::string_view what);

// Opens `path` as a regular file (never blocking on a FIFO or device; with
// LinkPolicy::Refuse never following a link at its last component) and reads
// it as above. Throws Error naming the path for every failure but those
// platform::Found names.
SmallFile read_small_file(const std::filesystem::path& path, platform::LinkPolicy links,
                          std::size_t limit);

// Throws Error, naming `path` and what is there, unless `path` is missing or a
// regular file; a symbolic link is refused, not followed. For files another
// library opens by name, which must not meet a FIFO, device or link. True
// when it is missing.
bool require_absent_or_regular(const std::filesystem::path& path, std::string_view what);

}  // namespace zem
