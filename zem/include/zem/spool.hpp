// Leaving a message in a perch's SQLite spool, at most once per delivery key.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "zem/error.hpp"

namespace zem {

inline constexpr const char* kSpoolFileName = "spool.db";

struct SpoolMessage {
  std::string from_id;
  std::string body;
  // Identifies one delivery: a second enqueue with the same key is a no-op.
  std::string delivery_key;
};

// When a wait for another connection's lock on the spool gives up. The
// spool's owner may hold it for a whole session (an exclusive locking mode, a
// long transaction): the wait is what is left of the run's budget, never a
// fixed busy timeout, and the clock is read only when the spool is locked.
using SpoolDeadline = std::chrono::steady_clock::time_point;

// The spool stayed locked by another connection until the deadline.
class SpoolBusy : public Error {
 public:
  using Error::Error;
};

// SQLite's open of a file of the spool (spool.db, a journal) was refused: it
// is not a regular file of the running user's with one link (a FIFO, a link,
// another user's file, a second hard link), so zem does not read or write it.
class SpoolRefused : public Error {
 public:
  using Error::Error;
};

enum class EnqueueOutcome {
  Inserted,
  AlreadyDelivered,  // a message with this delivery key is already in the spool
};

// Opens (creating if needed) the spool at `spool_path`, makes sure its tables
// exist, and in one BEGIN IMMEDIATE transaction inserts the message and its
// delivery key unless the key is already recorded. The message row goes to
// `messages` (id, from_id, body); the key to `zem_deliveries`, a table of its
// own, so a `messages` table made by another writer works unchanged.
// zem's connection commits with synchronous=EXTRA, so that a commit is on
// disk, the rollback journal's removal included, before this returns. A
// spool.db zem creates is created by zem itself, readable by its owner only
// (see platform::create_new_file); SQLite gives its journals the database's
// mode. Every file SQLite opens for zem is checked as it opens it
// (platform::sqlite_system_calls).
// Throws SpoolBusy when the spool stays locked until `give_up_at` (at the
// transaction's start or at its commit, which in rollback-journal mode waits
// for the readers), Error, naming the spool and SQLite's message, on any other
// failure; the transaction is then rolled back.
EnqueueOutcome enqueue_once(const std::filesystem::path& spool_path, const SpoolMessage& message,
                            SpoolDeadline give_up_at);

// The spool at `spool_path`, checked before a delivery is staged there for
// whether it can take a notice as enqueue_once inserts it: spool.db and its
// journals plain files (or missing), a database zem may write (or an empty
// file), `messages` missing or a table with from_id and body and no other
// column that needs a value, `zem_deliveries` missing or zem's own. A missing
// spool.db is created, empty, so that once a record names the perch, a spool
// missing there was removed since, and zem's tables are made (not flushed)
// unless there, so that one without them later was made afresh. A spool
// locked until `give_up_at` is taken as ready, its tables unknown: the
// enqueue finds out. The connection the check opened is kept for the enqueue.
class PreparedSpool {
 public:
  struct Connection;
  PreparedSpool(std::filesystem::path path, std::string problem,
                std::unique_ptr<Connection> connection, bool zem_table = false);
  PreparedSpool(PreparedSpool&&) noexcept;
  PreparedSpool& operator=(PreparedSpool&&) = delete;
  ~PreparedSpool();

  bool ready() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }  // why not, when not ready
  bool has_zem_table() const { return zem_table_; }        // known to be there

  // enqueue_once on this spool; only when ready.
  EnqueueOutcome enqueue_once(const SpoolMessage& message, SpoolDeadline give_up_at);

 private:
  std::filesystem::path path_;
  std::string problem_;
  std::unique_ptr<Connection> connection_;
  bool zem_table_;
};
PreparedSpool prepare_spool(const std::filesystem::path& spool_path, SpoolDeadline give_up_at);

enum class KeyPresence {
  Present,   // the delivery is in this spool
  Absent,    // zem never wrote it there: a database without the key or without zem's table
  Vanished,  // no spool.db any more; it may have held the key
  Busy,      // locked by another connection until the deadline
  Unknown,   // it cannot be read: not a regular file or a database any more, or an error
};

struct KeyLookup {
  KeyPresence presence = KeyPresence::Unknown;
  std::string detail;  // why Vanished, Busy or Unknown
};

// Whether `delivery_key` is recorded in the spool at `spool_path`, read
// without creating or changing anything but what SQLite must (a journal
// that a killed writer left is rolled back first, so its rows never count).
// A spool without zem's table reads as Absent, or as Vanished when
// `zem_table_was_there` (it was made afresh or replaced since).
KeyLookup look_up_delivery_key(const std::filesystem::path& spool_path,
                               const std::string& delivery_key, SpoolDeadline give_up_at,
                               bool zem_table_was_there = false);

}  // namespace zem
