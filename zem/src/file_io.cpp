/*
 * Reads files with a cap on their size and tells a file that was cut at the cap from one that fits
 * it. BoundedReader does the counting piece by piece, read_up_to gathers its pieces into a string,
 * and the read_small_file overloads add the check that a regular file was opened at all. A
 * separate check tells whether a path is free or holds a regular file, and refuses anything else.
 */
#include "zem/file_io.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem {

BoundedReader::BoundedReader(const platform::File& file, std::size_t limit, std::string_view what,
                             Source source)
    : file_(file), limit_(limit), what_(what), source_(source) {}

// The view points into the caller's buffer, so it must be used before that buffer is filled again.
// An empty view means the end, except when the buffer itself was empty.
std::string_view BoundedReader::next(std::span<char> buffer) {
  if (done_ || buffer.empty()) {
    return {};
  }
  // One byte past the limit tells `limit` bytes from more.
  const std::size_t want = std::min(buffer.size(), limit_ + 1 - total_);
  std::size_t count = 0;
  try {
    count = file_.read(buffer.first(want), what_);
  } catch (const Error&) {
    // A failed read also ends the reader: later calls return nothing instead of trying again.
    done_ = true;
    throw;
  }
  total_ += count;
  // With a limit of 10, up to 11 bytes are asked for. If 11 arrive, 10 are handed out and
  // truncated_ is set; if exactly 10 arrive, nothing was cut.
  if (total_ > limit_) {
    count -= total_ - limit_;
    total_ = limit_;
    truncated_ = true;
    done_ = true;
  } else if (count == 0 || (source_ == Source::RegularFile && count < want)) {
    // A short read from a regular file is taken as its end, which saves one more read. From other
    // sources it may only be what has arrived so far, so there only zero bytes end it.
    done_ = true;
  }
  return {buffer.data(), count};
}

BoundedRead read_up_to(const platform::File& file, std::size_t limit, std::string_view what,
                       Source source) {
  BoundedReader reader(file, limit, what, source);
  BoundedRead result;
  // Reads land on the stack and only what arrived is appended: most inputs
  // read this way are a few dozen bytes, and zero-filling a heap buffer sized
  // for a larger read would cost more than the reads themselves.
  std::array<char, 4096> chunk;
  for (std::string_view bytes = reader.next(chunk); !bytes.empty(); bytes = reader.next(chunk)) {
    result.bytes.append(bytes);
  }
  result.truncated = reader.truncated();
  return result;
}

SmallFile read_small_file(const platform::OpenedFile& opened, std::size_t limit,
                          std::string_view what) {
  SmallFile result;
  result.kind = opened.status;
  // `bytes` stays empty here, just as for an empty file; callers tell the two apart by `kind`.
  if (opened.status != platform::Found::Opened) {
    return result;
  }
  BoundedRead content = read_up_to(opened.file, limit, what, Source::RegularFile);
  result.bytes = std::move(content.bytes);
  result.truncated = content.truncated;
  return result;
}

SmallFile read_small_file(const std::filesystem::path& path, platform::LinkPolicy links,
                          std::size_t limit) {
  const platform::OpenedFile opened = platform::open_regular_file(path, links);
  if (opened.status != platform::Found::Opened) {
    // Returns before anything is read, so the empty name is never used and no message path is
    // built.
    return read_small_file(opened, limit, {});
  }
  return read_small_file(opened, limit, platform::path_for_message(path));
}

// Returns true when the name is free and false when a regular file holds it.
bool require_absent_or_regular(const std::filesystem::path& path, std::string_view what) {
  const std::string named = std::string(what) + " " + platform::path_for_message(path);
  switch (platform::entry_kind(path)) {
    case platform::EntryKind::Missing:
      return true;
    case platform::EntryKind::Regular:
      return false;
    case platform::EntryKind::Link:
      throw Error(named + " is a symbolic link; zem does not follow links inside the home");
    case platform::EntryKind::Directory:
    case platform::EntryKind::Other:
      break;
  }
  throw Error(named + " is not a regular file");
}

}  // namespace zem
