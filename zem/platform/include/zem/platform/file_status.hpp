// What an open file, or an entry of an open directory, is: its kind, whether
// it belongs to the user zem runs as, its links and when it last changed.
#pragma once

#include <cstdint>

#include "zem/platform/file.hpp"

namespace zem::platform {

struct FileStatus {
  EntryKind kind = EntryKind::Missing;
  // POSIX: its owner is this process's effective user. Windows: always true;
  // zem reads no access lists or owners there (zem/README, Systems).
  bool owned_by_this_user = false;
  std::uint64_t link_count = 0;
  // The last change of its content, in nanoseconds since the Unix epoch.
  std::int64_t modified_ns = 0;
};

// The status of `file`. Throws Error naming `what` when it cannot be examined.
FileStatus status_of(const File& file, std::string_view what);

}  // namespace zem::platform
