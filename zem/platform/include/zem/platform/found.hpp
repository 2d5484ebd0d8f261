// What an open by name finds, one vocabulary for files and directories alike
// and for the small files zem reads: the thing asked for, or why not.
#pragma once

namespace zem::platform {

enum class Found {
  Opened,   // the regular file or directory asked for (a small file: its bytes read)
  Missing,  // nothing there
  Link,     // a symbolic link (or reparse point) where links are refused
  Other,    // not what was asked for: a directory, FIFO, device or socket where a
            // regular file was; anything but a directory where a directory was
};

}  // namespace zem::platform
