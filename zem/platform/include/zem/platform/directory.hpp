// A directory held open while zem looks inside it, so that what it opens by
// name stays beneath it: no link inside is followed, and (where the system
// allows) the directory cannot be swapped for another while held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/platform/file.hpp"

namespace zem::platform {

enum class DirectoryStatus {
  Opened,
  Missing,
  Link,          // a symbolic link (or reparse point): refused, not followed
  NotDirectory,  // something else is there
};

struct OpenedDirectory;

class Directory {
 public:
  // Opens `path` as a real directory; a link at its last component is refused.
  // Throws Error for every failure but those DirectoryStatus names.
  static OpenedDirectory open(const std::filesystem::path& path);

  Directory(Directory&&) noexcept;
  Directory& operator=(Directory&&) noexcept;
  ~Directory();

  const std::filesystem::path& path() const { return path_; }

  // The subdirectory `name` (one component), as open() would find it.
  OpenedDirectory open_subdirectory(std::string_view name) const;

  // The regular file `relative` beneath this directory (components separated
  // by '/'), refusing a link on the whole way: Link when any component is one.
  // Throws Error for every failure but those OpenStatus names.
  OpenedFile open_file(std::string_view relative) const;

  // Whether anything (a link included, never followed) is at `name`.
  bool contains(std::string_view name) const;

  // The names in the directory, "." and ".." left out, in no set order.
  // Throws Error, naming the directory, when the listing fails or stops.
  std::vector<std::string> entry_names() const;

 private:
  friend struct OpenedDirectory;
  Directory(File handle, std::filesystem::path path);
  File handle_;
  std::filesystem::path path_;
};

struct OpenedDirectory {
  DirectoryStatus status = DirectoryStatus::Missing;
  std::optional<Directory> directory;  // set only when Opened
};

}  // namespace zem::platform
