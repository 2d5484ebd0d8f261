// A directory held open while zem looks inside it, so that what it opens by
// name stays beneath it: no link inside is followed, and (where the system
// allows) the directory cannot be swapped for another while held.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/platform/file.hpp"
#include "zem/platform/file_status.hpp"

namespace zem::platform {

struct OpenedDirectory;

class Directory {
 public:
  // Opens `path` as a real directory; a link at its last component is refused.
  // Throws Error for every failure but those Found names.
  static OpenedDirectory open(const std::filesystem::path& path);

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  const std::filesystem::path& path() const { return path_; }

  // The subdirectory `name` (one component), as open() would find it.
  OpenedDirectory open_subdirectory(std::string_view name) const;

  // The regular file `relative` beneath this directory (components separated
  // by '/'), refusing a link on the whole way: Link when any component is one.
  // Throws Error for every failure but those Found names.
  OpenedFile open_file(std::string_view relative) const;

  // Whether anything (a link included, never followed) is at `name`.
  bool contains(std::string_view name) const;

  // The status of the directory itself. Throws Error when it cannot be examined.
  FileStatus status() const;

  // The status of what is at `relative` beneath this directory (components
  // separated by '/'), a link at its last component described, not followed;
  // nothing when nothing is there. One look, nothing opened: for scanning
  // many entries cheaply, never for deciding what to open (open it and ask
  // status_of). Throws Error for other failures.
  std::optional<FileStatus> entry_status(std::string_view relative) const;

  // The names in the directory, "." and ".." left out, in no set order; at
  // most `limit` of them (ask for one more to tell whether more are there).
  // Throws Error, naming the directory, when the listing fails or stops.
  std::vector<std::string> entry_names(
      std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

  // What follows changes entries of this directory by name (one component),
  // relative to the directory held, so that a path swapped for a link while
  // zem works changes nothing. Each throws Error naming the entry.

  // Creates the new regular file `name`, open for writing and readable by its
  // owner only; fails when anything, a link included, is already there.
  File create_file(std::string_view name) const;

  // Renames `from` over `to` in one step: a crash leaves one or the other, and
  // a link at `to` is replaced, not followed. Durable once sync() returns.
  void rename(std::string_view from, std::string_view to) const;

  // Removes the file (or link) `name`; a directory there is left alone and
  // reported as NotAFile.
  RemoveStatus remove_file(std::string_view name) const;

  // Flushes the directory itself, so that the names created, renamed or
  // removed in it survive a power cut.
  void sync() const;

  NativeHandle native() const noexcept { return handle_.native(); }

 private:
  friend struct OpenedDirectory;
  friend class HomeLock;
  Directory(File handle, std::filesystem::path path);
  File handle_;
  std::filesystem::path path_;
};

struct OpenedDirectory {
  Found status = Found::Missing;
  std::optional<Directory> directory;  // set only when Opened
};

}  // namespace zem::platform
