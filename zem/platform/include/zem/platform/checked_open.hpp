// The system calls of SQLite's file layer that zem replaces, by name, with
// the layer's xSetSystemCall: the open of every file SQLite opens (the
// database, its -journal, -wal and -shm, the directory it flushes on POSIX),
// so that a file swapped in by a racing process after zem's own checks is
// refused too; and on Windows the removal of a journal, which the layer
// never follows with a flush of the directory.
#pragma once

#include <span>

namespace zem::platform {

struct SqliteSystemCall {
  const char* name;    // as SQLite's layer names it: "open", "CreateFileW"
  void (*call)(void);  // sqlite3_syscall_ptr
};

// POSIX: "open", one that never follows a link at the last component and
// never blocks, and refuses (errno EPERM) whatever is not a regular file with
// one link owned by the user this process runs as, or a directory opened
// read-only (SQLite opens the database's directory only to flush it).
// Windows: "CreateFileW", which refuses (ERROR_CANT_ACCESS_FILE) a link, a
// device, a directory, a file with a second link and, where the system names
// the file it opened, one that is not at the name asked for; and
// "DeleteFileW", which flushes the directory after the removal, as
// synchronous=EXTRA asks.
std::span<const SqliteSystemCall> sqlite_system_calls() noexcept;

// Whether `system_errno` (sqlite3_system_errno) is the refusal of one of the
// calls above.
bool is_sqlite_open_refusal(int system_errno) noexcept;

}  // namespace zem::platform
