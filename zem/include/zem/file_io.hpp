// Bounded reads of open files, and the check on files another library opens
// by name.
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

// Throws Error, naming `path` and what is there, unless `path` is missing or a
// regular file; a symbolic link is refused, not followed. For files another
// library opens by name, which must not meet a FIFO, device or link.
void require_absent_or_regular(const std::filesystem::path& path, std::string_view what);

}  // namespace zem
