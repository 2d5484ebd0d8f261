#include "zem/spool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/platform/checked_open.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS messages ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " from_id TEXT NOT NULL,"
    " body TEXT NOT NULL,"
    " created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')));"
    "CREATE TABLE IF NOT EXISTS zem_deliveries ("
    " delivery_key TEXT PRIMARY KEY,"
    " message_id INTEGER NOT NULL);";

class NotADatabase : public Error {
 public:
  using Error::Error;
};

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// SQLite opens the spool's journals, and the perch directory to flush it, by
// name and with blocking calls: a FIFO swapped in at a journal would hang the
// run while it holds the home lock, a link or a second hard link would lead
// zem's writes into another file. Every open SQLite makes goes through the
// platform's checked open instead, the racing swap included (and, on
// Windows, every removal is followed by the directory's flush). Installed
// once, before the first connection; it holds for the whole process.
void check_every_open() {
  static const bool installed = [] {
    sqlite3_vfs* files = sqlite3_vfs_find(nullptr);
    for (const platform::SqliteSystemCall& call : platform::sqlite_system_calls()) {
      if (files == nullptr || files->iVersion < 3 || files->xSetSystemCall == nullptr ||
          files->xSetSystemCall(files, call.name, call.call) != SQLITE_OK) {
        throw Error(std::string("SQLite's file layer does not let zem replace its ") + call.name);
      }
    }
    return true;
  }();
  static_cast<void>(installed);
}

// SQLite's busy handler: while another connection holds a lock this one
// needs, it pauses briefly and tries again until the run's deadline, which
// it reads only then. A writer's ordinary commit takes a few milliseconds.
int wait_until_deadline(void* deadline, int /*tries*/) {
  const auto give_up_at = *static_cast<const SpoolDeadline*>(deadline);
  const auto now = std::chrono::steady_clock::now();
  if (now >= give_up_at) {
    return 0;
  }
  const auto pause =
      std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(2), give_up_at - now);
  sqlite3_sleep(static_cast<int>(std::max<long long>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(pause).count())));
  return 1;
}

class Spool {
 public:
  // SQLite takes UTF-8 names on every system.
  Spool(const std::filesystem::path& path, SpoolDeadline give_up_at)
      : path_(platform::path_to_utf8(path)),
        give_up_at_(std::make_unique<SpoolDeadline>(give_up_at)) {
    check_every_open();
    sqlite3* raw = nullptr;
    // The file exists by now (see enqueue_once): SQLite never creates it.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
    db_.reset(raw);  // owned even when the open failed
    if (rc != SQLITE_OK) {
      fail("opening", rc);
    }
    // The handler keeps a pointer to the deadline, which stays where it is
    // when the connection moves.
    sqlite3_busy_handler(db_.get(), wait_until_deadline, give_up_at_.get());
    // FULL, SQLite's default, leaves the rollback journal's removal (the
    // commit itself) unflushed: a power cut after the Stop hook could roll a
    // delivered notice back, and the next run would deliver it again. EXTRA
    // flushes the directory after the removal. Only zem's own connection.
    execute("PRAGMA synchronous=EXTRA", "configuring");
  }

  void set_deadline(SpoolDeadline give_up_at) { *give_up_at_ = give_up_at; }

  void execute(const char* sql, std::string_view doing) {
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      fail(doing, rc);
    }
  }

  Statement prepare(std::string_view sql, std::string_view doing) {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) {
      fail(doing, rc);
    }
    return statement;
  }

  void bind_text(sqlite3_stmt* statement, int index, const std::string& value,
                 std::string_view doing) {
    const int rc = sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK) {
      fail(doing, rc);
    }
  }

  // Steps a statement once; true when it produced a row.
  bool step(sqlite3_stmt* statement, std::string_view doing) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc != SQLITE_DONE) {
      fail(doing, rc);
    }
    return false;
  }

  sqlite3* handle() const noexcept { return db_.get(); }

  [[noreturn]] void fail(std::string_view doing, int rc) const {
    std::string message = std::string(doing) + " spool " + path_ + ": ";
    message += db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN && db_ &&
        platform::is_sqlite_open_refusal(sqlite3_system_errno(db_.get()))) {
      throw SpoolRefused(message +
                         " (a file of it is not a regular file of this user's with one link)");
    }
    if ((rc & 0xff) == SQLITE_BUSY) {
      throw SpoolBusy(message);
    }
    if ((rc & 0xff) == SQLITE_NOTADB) {
      throw NotADatabase(message);
    }
    throw Error(message);
  }

 private:
  std::string path_;
  std::unique_ptr<SpoolDeadline> give_up_at_;
  Connection db_;
};

// Rolls back unless committed, so every error path leaves the spool as it was.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(Spool& spool) : spool_(spool) {
    // IMMEDIATE takes the write lock up front, where the busy handler applies,
    // instead of failing on a read-to-write upgrade later.
    spool_.execute("BEGIN IMMEDIATE", "locking");
  }
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  ~ImmediateTransaction() {
    if (!committed_) {
      sqlite3_exec(spool_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  void commit() {
    spool_.execute("COMMIT", "committing to");
    committed_ = true;
  }

 private:
  Spool& spool_;
  bool committed_ = false;
};

// SQLite opens the spool and its journals by name and reads them with
// blocking calls: a FIFO there would hang the run while it holds the version
// lock, and a link would lead outside the home. Refuse both, by name, first.
// True when spool.db itself is missing.
bool require_plain_spool_files(const std::filesystem::path& spool_path) {
  bool missing = false;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path path = spool_path;
    path += suffix;
    const bool absent = require_absent_or_regular(path, "spool file");
    if (*suffix == '\0') {
      missing = absent;
    }
  }
  return missing;
}

// Creates spool.db, found missing, as an empty file, which SQLite takes for an
// empty database: created by zem, it is readable by its owner only (SQLite
// would make it 0644, and anyone could then hold a read transaction on it and
// keep every notice out), and SQLite gives its journals the same mode.
// Another writer creating it first is no failure.
void create_missing_spool(const std::filesystem::path& spool_path) {
  try {
    platform::create_new_file(spool_path);
  } catch (const Error&) {
    if (platform::entry_kind(spool_path) == platform::EntryKind::Missing) {
      throw;
    }
  }
}

// What `table` looks like in the open spool: its kind in the schema ("table",
// "view", ...; empty when there is none) and its columns.
struct TableShape {
  std::string kind;
  struct Column {
    std::string name;
    bool required;  // NOT NULL without a default, other than the rowid's alias
  };
  std::vector<Column> columns;

  bool has(std::string_view name) const {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const Column& column) { return column.name == name; });
  }
  // A required column that an insert of only `given` would leave empty.
  std::optional<std::string> unfilled(std::initializer_list<std::string_view> given) const {
    for (const Column& column : columns) {
      if (column.required && std::find(given.begin(), given.end(), column.name) == given.end()) {
        return column.name;
      }
    }
    return std::nullopt;
  }
};

// The shapes of `messages` and `zem_deliveries`, in one statement: this runs
// on every emitting Stop hook.
struct SpoolShape {
  TableShape messages;
  TableShape deliveries;
};

// The columns of `table` (a table or view) into `shape`, through the pragma
// itself: its table-valued form costs a join's compilation on every
// emitting Stop hook.
void read_columns(Spool& spool, const std::string& table, TableShape& shape) {
  const char* doing = "reading the schema of";
  const Statement rows = spool.prepare("PRAGMA table_xinfo(\"" + table + "\")", doing);
  struct Read {
    std::string name;
    bool not_null_without_default;
    bool key;
    bool integer;
  };
  std::vector<Read> read;
  // cid, name, type, notnull, dflt_value, pk, hidden
  while (spool.step(rows.get(), doing)) {
    // Generated columns (hidden 2 and 3) fill themselves.
    if (sqlite3_column_int(rows.get(), 6) != 0) {
      continue;
    }
    const auto text = [&](int column) {
      const unsigned char* value = sqlite3_column_text(rows.get(), column);
      return std::string(value != nullptr ? reinterpret_cast<const char*>(value) : "");
    };
    std::string type = text(2);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    read.push_back({text(1),
                    sqlite3_column_int(rows.get(), 3) != 0 &&
                        sqlite3_column_type(rows.get(), 4) == SQLITE_NULL,
                    sqlite3_column_int(rows.get(), 5) != 0, type == "INTEGER"});
  }
  // Only a lone INTEGER PRIMARY KEY is the rowid's alias, which fills itself.
  const auto keys = std::count_if(read.begin(), read.end(), [](const Read& r) { return r.key; });
  for (const Read& column : read) {
    const bool rowid = keys == 1 && column.key && column.integer;
    shape.columns.push_back({column.name, column.not_null_without_default && !rowid});
  }
}

SpoolShape spool_shape(Spool& spool) {
  const char* doing = "reading the schema of";
  // One read transaction for the three statements: one round of locks.
  spool.execute("BEGIN", doing);
  struct EndRead {
    Spool& spool;
    ~EndRead() { sqlite3_exec(spool.handle(), "COMMIT", nullptr, nullptr, nullptr); }
  } end_read{spool};
  const Statement kinds = spool.prepare(
      "SELECT name, type FROM sqlite_schema WHERE name IN ('messages', 'zem_deliveries')", doing);
  SpoolShape shape;
  while (spool.step(kinds.get(), doing)) {
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(kinds.get(), 0));
    (name == "messages" ? shape.messages : shape.deliveries).kind =
        reinterpret_cast<const char*>(sqlite3_column_text(kinds.get(), 1));
  }
  for (auto* table : {&shape.messages, &shape.deliveries}) {
    if (!table->kind.empty()) {
      read_columns(spool, table == &shape.messages ? "messages" : "zem_deliveries", *table);
    }
  }
  return shape;
}

// Why the open spool cannot take a notice as enqueue_once inserts it, or
// nothing when it can.
std::optional<std::string> unfit_for_notice(Spool& spool, const SpoolShape& shape) {
  if (sqlite3_db_readonly(spool.handle(), "main") == 1) {
    return "its spool.db is read-only";
  }
  const TableShape& messages = shape.messages;
  if (!messages.kind.empty()) {
    if (messages.kind != "table") {
      return "its messages is a " + messages.kind + ", not a table";
    }
    if (!messages.has("from_id") || !messages.has("body")) {
      return "its messages table has no from_id or body column";
    }
    if (const auto column = messages.unfilled({"from_id", "body"})) {
      return "its messages table requires a value for column " + *column;
    }
  }
  const TableShape& deliveries = shape.deliveries;
  if (!deliveries.kind.empty()) {
    if (deliveries.kind != "table" || !deliveries.has("delivery_key") ||
        !deliveries.has("message_id")) {
      return "its zem_deliveries is not zem's table";
    }
    if (const auto column = deliveries.unfilled({"delivery_key", "message_id"})) {
      return "its zem_deliveries table requires a value for column " + *column;
    }
  }
  return std::nullopt;
}

// zem_deliveries as zem makes it.
bool has_zem_table(const SpoolShape& shape) {
  return shape.deliveries.kind == "table" && shape.deliveries.has("delivery_key") &&
         shape.deliveries.has("message_id");
}

// zem's tables, made before a record can name the spool's perch, so that a
// spool without them later was made afresh or replaced since. Not flushed,
// like the spool's creation (see prepare_spool): a power cut that loses them
// only counts the notice delivered.
void create_zem_tables(Spool& spool) {
  spool.execute("PRAGMA synchronous=OFF", "configuring");
  {
    ImmediateTransaction transaction(spool);
    spool.execute(kSchema, "preparing tables of");
    transaction.commit();
  }
  spool.execute("PRAGMA synchronous=EXTRA", "configuring");
}

// The enqueue of enqueue_once on an open spool.
EnqueueOutcome enqueue_into(Spool& spool, const SpoolMessage& message) {
  ImmediateTransaction transaction(spool);
  spool.execute(kSchema, "preparing tables of");

  const Statement lookup =
      spool.prepare("SELECT 1 FROM zem_deliveries WHERE delivery_key = ?1", "querying");
  spool.bind_text(lookup.get(), 1, message.delivery_key, "querying");
  const bool delivered = spool.step(lookup.get(), "querying");
  sqlite3_reset(lookup.get());
  if (delivered) {
    transaction.commit();
    return EnqueueOutcome::AlreadyDelivered;
  }

  const Statement insert_message =
      spool.prepare("INSERT INTO messages (from_id, body) VALUES (?1, ?2)", "inserting into");
  spool.bind_text(insert_message.get(), 1, message.from_id, "inserting into");
  spool.bind_text(insert_message.get(), 2, message.body, "inserting into");
  spool.step(insert_message.get(), "inserting into");
  const sqlite3_int64 message_id = sqlite3_last_insert_rowid(spool.handle());

  const Statement insert_key = spool.prepare(
      "INSERT INTO zem_deliveries (delivery_key, message_id) VALUES (?1, ?2)", "recording in");
  spool.bind_text(insert_key.get(), 1, message.delivery_key, "recording in");
  if (sqlite3_bind_int64(insert_key.get(), 2, message_id) != SQLITE_OK) {
    spool.fail("recording in", SQLITE_ERROR);
  }
  spool.step(insert_key.get(), "recording in");

  transaction.commit();
  return EnqueueOutcome::Inserted;
}

}  // namespace

struct PreparedSpool::Connection {
  Spool spool;
};

PreparedSpool::PreparedSpool(std::filesystem::path path, std::string problem,
                             std::unique_ptr<Connection> connection, bool zem_table)
    : path_(std::move(path)),
      problem_(std::move(problem)),
      connection_(std::move(connection)),
      zem_table_(zem_table) {}
PreparedSpool::PreparedSpool(PreparedSpool&&) noexcept = default;
PreparedSpool::~PreparedSpool() = default;

EnqueueOutcome PreparedSpool::enqueue_once(const SpoolMessage& message, SpoolDeadline give_up_at) {
  if (!connection_) {
    if (require_plain_spool_files(path_)) {
      create_missing_spool(path_);
    }
    connection_ = std::make_unique<Connection>(Connection{Spool(path_, give_up_at)});
  }
  connection_->spool.set_deadline(give_up_at);
  return enqueue_into(connection_->spool, message);
}

EnqueueOutcome enqueue_once(const std::filesystem::path& spool_path, const SpoolMessage& message,
                            SpoolDeadline give_up_at) {
  return PreparedSpool(spool_path, {}, nullptr).enqueue_once(message, give_up_at);
}

PreparedSpool prepare_spool(const std::filesystem::path& spool_path, SpoolDeadline give_up_at) {
  try {
    // Created before a record can name this perch, so that a spool missing
    // later was removed since, with whatever it held. Not flushed: the
    // record's own flush commits it on journaling file systems, and where
    // it does not, a power cut in that instant only counts the notice
    // delivered, never twice.
    if (require_plain_spool_files(spool_path)) {
      create_missing_spool(spool_path);
    }
    auto connection = std::make_unique<PreparedSpool::Connection>(
        PreparedSpool::Connection{Spool(spool_path, give_up_at)});
    const SpoolShape shape = spool_shape(connection->spool);
    if (auto problem = unfit_for_notice(connection->spool, shape)) {
      return {spool_path, std::move(*problem), nullptr};
    }
    if (!has_zem_table(shape)) {
      create_zem_tables(connection->spool);
    }
    return {spool_path, {}, std::move(connection), true};
  } catch (const SpoolBusy&) {
    // Neither its shape nor its tables can be had while another connection
    // holds it: the enqueue waits for it and tells, and a refusal there is
    // counted.
    return {spool_path, {}, nullptr};
  } catch (const NotADatabase&) {
    return {spool_path, "its spool.db is not a database", nullptr};
  } catch (const Error& error) {
    return {spool_path, error.what(), nullptr};
  }
}

KeyLookup look_up_delivery_key(const std::filesystem::path& spool_path,
                               const std::string& delivery_key, SpoolDeadline give_up_at,
                               bool zem_table_was_there) {
  try {
    switch (platform::entry_kind(spool_path)) {
      case platform::EntryKind::Missing:
        return {KeyPresence::Vanished, "its spool.db is gone"};
      case platform::EntryKind::Directory:
      case platform::EntryKind::Other:
        return {KeyPresence::Unknown, "its spool.db is not a regular file"};
      case platform::EntryKind::Link:
      case platform::EntryKind::Regular:
        break;
    }
    require_plain_spool_files(spool_path);
    Spool spool(spool_path, give_up_at);
    if (!has_zem_table(spool_shape(spool))) {
      if (zem_table_was_there) {
        return {KeyPresence::Vanished, "its spool was made afresh or replaced"};
      }
      return {KeyPresence::Absent, {}};  // zem never wrote there
    }
    const Statement lookup =
        spool.prepare("SELECT 1 FROM zem_deliveries WHERE delivery_key = ?1", "querying");
    spool.bind_text(lookup.get(), 1, delivery_key, "querying");
    return {spool.step(lookup.get(), "querying") ? KeyPresence::Present : KeyPresence::Absent, {}};
  } catch (const NotADatabase&) {
    // It was a database when the delivery was staged: whatever replaced or
    // damaged it may have taken the key with it.
    return {KeyPresence::Unknown, "its spool.db is not a database"};
  } catch (const SpoolBusy& busy) {
    return {KeyPresence::Busy, busy.what()};
  } catch (const Error& error) {
    return {KeyPresence::Unknown, error.what()};
  }
}

}  // namespace zem
