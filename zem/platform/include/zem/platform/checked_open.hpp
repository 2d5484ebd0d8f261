// The open call SQLite's unix file layer makes for every file it opens (the
// database, its -journal, -wal and -shm, the directory it flushes after a
// journal's creation or removal), as zem lets it: a replacement installed
// with the layer's xSetSystemCall(vfs, "open", ...), so that a file swapped
// in by a racing process after zem's own checks is refused too.
#pragma once

namespace zem::platform {

// Signature of POSIX open(2), as SQLite's layer calls it.
using OpenCall = int (*)(const char* path, int flags, int mode);

// An open that never follows a link at the last component and never blocks,
// and refuses (errno EPERM) whatever is not a regular file with one link
// owned by the user this process runs as, or a directory opened read-only
// (SQLite opens the database's directory only to flush it). Nothing on
// systems whose SQLite layer has no replaceable open (Windows).
OpenCall checked_open_for_sqlite() noexcept;

}  // namespace zem::platform
