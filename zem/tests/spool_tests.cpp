/*
 * Exercises the spool, a SQLite database in which zem puts notices for another program to pick up.
 * A notice becomes a row in messages, and its key goes into zem_deliveries, which is how a
 * repeated enqueue is recognised. The tests plant a spool in a given state, call enqueue_once,
 * prepare_spool or look_up_delivery_key on it, and then query the database separately to see what
 * was stored. Deadlines are absolute times, so they are computed afresh for each call.
 */
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "sqlite_query.hpp"
#include "zem/error.hpp"
#include "zem/spool.hpp"

namespace {

// A deadline no test here reaches unless a spool is held.
zem::SpoolDeadline soon() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

// Short enough that the tests which meet a held spool finish quickly. It is a function and not a
// constant because a deadline computed once would have passed by the later calls.
zem::SpoolDeadline in_10_ms() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
}

VOR_TEST("spool::tests::enqueue_creates_spool_and_delivers_each_key_once") {
  const suite::Sandbox dir;
  const auto spool = dir.path() / "spool.db";
  const zem::SpoolMessage first{"version-change", "body one", "key-1"};
  // The quote and the semicolon would break or extend a statement built by pasting text together;
  // the query for this body below shows that it arrives unchanged.
  const zem::SpoolMessage second{"version-change", "body 'two'; DROP TABLE messages;--", "key-2"};

  VOR_ASSERT(zem::enqueue_once(spool, first, soon()) == zem::EnqueueOutcome::Inserted);
  // The same key a second time must be reported as delivered and add no row, which the queries
  // below confirm: they find two messages after three calls.
  VOR_ASSERT(zem::enqueue_once(spool, first, soon()) == zem::EnqueueOutcome::AlreadyDelivered);
  VOR_ASSERT(zem::enqueue_once(spool, second, soon()) == zem::EnqueueOutcome::Inserted);

  // The columns are joined with || into one text per row, and the rows come back separated by '|'.
  // The typeof check pins the body to text, since SQLite would also store a blob in that column.
  VOR_ASSERT_EQ(
      suite::sqlite_query(spool,
                          "SELECT id || ':' || from_id || ':' || typeof(body) FROM messages "
                          "ORDER BY id"),
      std::string("1:version-change:text|2:version-change:text"));
  VOR_ASSERT_EQ(suite::sqlite_query(spool,
                                    "SELECT body FROM messages WHERE from_id = 'version-change' "
                                    "ORDER BY id DESC LIMIT 1"),
                second.body, "bound as a value, never as SQL");
  // Each delivery row ties its key to the id of the message inserted for it, so key-1 must point
  // to message 1 and key-2 to message 2.
  VOR_ASSERT_EQ(suite::sqlite_query(spool,
                                    "SELECT delivery_key || '=' || message_id FROM zem_deliveries "
                                    "ORDER BY message_id"),
                std::string("key-1=1|key-2=2"));
}

VOR_TEST("spool::tests::existing_messages_table_from_another_writer_is_used_as_is") {
  const suite::Sandbox dir;
  const auto spool = dir.path() / "spool.db";
  // This table has columns zem does not fill. An insert that names just the columns it needs
  // leaves to_id null and lets read take its default of 0.
  suite::sqlite_query(
      spool,
      "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, from_id TEXT, body TEXT, "
      "to_id TEXT, read INTEGER DEFAULT 0)");
  suite::sqlite_query(spool, "INSERT INTO messages (from_id, body) VALUES ('peer', 'hello')");

  VOR_ASSERT(zem::enqueue_once(spool, {"version-change", "notice", "k"}, soon()) ==
             zem::EnqueueOutcome::Inserted);
  // The peer's row must come first and unchanged. to_id is left out of the query because it is
  // null here, and || with a null operand makes the whole result null.
  VOR_ASSERT_EQ(
      suite::sqlite_query(spool,
                          "SELECT from_id || '/' || body || '/' || read FROM messages ORDER BY id"),
      std::string("peer/hello/0|version-change/notice/0"));
}

VOR_TEST("spool::tests::failures_name_the_spool_and_change_nothing") {
  const suite::Sandbox dir;
  struct Case {
    const char* name;
    std::string setup_sql;  // run on a fresh database first; empty: write garbage instead
  };
  const Case cases[] = {
      {"not a database", ""},
      {"messages without a body column",
       "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT)"},
  };
  for (const Case& c : cases) {
    // The cases share one directory, so each gets a database file named after it and starts from a
    // file of its own.
    const auto spool = dir.path() / (std::string(c.name) + ".db");
    if (c.setup_sql.empty()) {
      suite::write_file(spool, std::string(2048, 'g'));
    } else {
      (void)suite::sqlite_query(spool, c.setup_sql);
    }
    // Comparing the whole file catches more than comparing rows would: if zem_deliveries were
    // created and committed before the insert into messages failed, the file's bytes would differ
    // even though no message was added.
    const auto before = suite::read_whole_file(spool);
    bool failed = false;
    try {
      zem::enqueue_once(spool, {"version-change", "notice", "k"}, soon());
    } catch (const zem::Error& error) {
      failed = std::string(error.what()).find(spool.string()) != std::string::npos;
    }
    VOR_ASSERT_MSG(failed, c.name);
    VOR_ASSERT_MSG(suite::read_whole_file(spool) == before, c.name);
  }
}

VOR_TEST("spool::tests::a_spool_is_checked_before_a_notice_is_staged_for_it") {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& spool)> plant;
    const char* refusal;  // a part of the reason; nullptr: the spool can take the notice
  };
  // Makes a plant function out of SQL text. The lambda keeps a copy of the pointer and not of the
  // text, so the SQL must outlive the table; the string literals passed here do.
  const auto schema = [](const char* sql) {
    return [sql](const std::filesystem::path& spool) { suite::sqlite_query(spool, sql); };
  };
  // Extra columns are acceptable when an insert can leave them out, because they are nullable,
  // generated or have a default; a NOT NULL column without a default is refused by name. In the
  // composite-key case id is not an alias of the rowid, since SQLite makes one only of a single
  // INTEGER PRIMARY KEY column, so id would need a value of its own.
  const Case cases[] = {
      {"no spool yet", [](const std::filesystem::path&) {}, nullptr},
      {"an empty file", [](const std::filesystem::path& spool) { suite::write_file(spool, ""); },
       nullptr},
      {"another writer's messages, extra columns with defaults or nullable",
       schema("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT, body TEXT NOT NULL,"
              " to_id TEXT, seen INTEGER NOT NULL DEFAULT 0,"
              " size INTEGER GENERATED ALWAYS AS (length(body)) VIRTUAL)"),
       nullptr},
      {"zem's own tables",
       schema("CREATE TABLE zem_deliveries (delivery_key TEXT PRIMARY KEY,"
              " message_id INTEGER NOT NULL)"),
       nullptr},
      {"not a database",
       [](const std::filesystem::path& spool) { suite::write_file(spool, std::string(4096, 'x')); },
       "not a database"},
      {"a directory",
       [](const std::filesystem::path& spool) { std::filesystem::create_directory(spool); },
       "not a regular file"},
      {"a directory at its journal",
       [](const std::filesystem::path& spool) {
         // SQLite keeps its rollback journal beside the database, under the same name with
         // "-journal" added. For spool.db that is spool.db-journal, so a directory there gets in
         // the way even though the spool itself does not exist yet.
         std::filesystem::create_directory(spool.string() + "-journal");
       },
       "not a regular file"},
      {"messages a view", schema("CREATE VIEW messages AS SELECT 1 AS from_id, 2 AS body"),
       "is a view"},
      {"messages without body", schema("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id)"),
       "no from_id or body"},
      {"messages with a column that needs a value",
       schema("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id, body, to_id TEXT NOT NULL)"),
       "column to_id"},
      {"a composite key is no rowid",
       schema("CREATE TABLE messages (id INTEGER NOT NULL, from_id, body, PRIMARY KEY (id, body))"),
       "column id"},
      {"another writer's zem_deliveries", schema("CREATE TABLE zem_deliveries (id, note)"),
       "not zem's table"},
      {"zem_deliveries with a column that needs a value",
       schema("CREATE TABLE zem_deliveries (delivery_key, message_id, owner TEXT NOT NULL)"),
       "column owner"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox dir;
    const auto spool = dir.path() / "spool.db";
    c.plant(spool);
    zem::PreparedSpool prepared = zem::prepare_spool(spool, in_10_ms());
    if (c.refusal == nullptr) {
      VOR_ASSERT_MSG(prepared.ready(), std::string(c.name) + ": " + prepared.problem());
      // For the case with no spool this shows that preparing creates the file, not just that it
      // could be created.
      VOR_ASSERT_MSG(std::filesystem::is_regular_file(spool), c.name);
      // zem's table is there before any record names the spool.
      VOR_ASSERT_EQ(suite::sqlite_query(
                        spool, "SELECT count(*) FROM sqlite_schema WHERE name = 'zem_deliveries'"),
                    std::string("1"), c.name);
      // Goes through the prepared object and not the free function, so a spool reported as ready
      // is shown to take a notice.
      VOR_ASSERT(prepared.enqueue_once({"version-change", "notice", "k"}, in_10_ms()) ==
                 zem::EnqueueOutcome::Inserted);
      VOR_ASSERT_EQ(suite::sqlite_query(spool, "SELECT count(*) FROM zem_deliveries"),
                    std::string("1"), c.name);
    } else {
      VOR_ASSERT_MSG(!prepared.ready(), c.name);
      // Looking for part of the reason, and not just for a refusal, ensures that each spool is
      // turned down for the fault planted in it.
      VOR_ASSERT_MSG(prepared.problem().find(c.refusal) != std::string::npos,
                     std::string(c.name) + ": " + prepared.problem());
    }
  }
#if !defined(_WIN32)
  // Read-only for its user: SQLite would open it for reading only.
  if (::geteuid() != 0) {
    const suite::Sandbox dir;
    const auto spool = dir.path() / "spool.db";
    suite::sqlite_query(spool, "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id, body)");
    // The permissions are replaced, not added to, so the owner loses write access. The table has
    // to be created before this.
    std::filesystem::permissions(spool, std::filesystem::perms::owner_read);
    const zem::PreparedSpool prepared = zem::prepare_spool(spool, in_10_ms());
    VOR_ASSERT_MSG(!prepared.ready() && prepared.problem().find("read-only") != std::string::npos,
                   prepared.problem());
  }
#endif
}

VOR_TEST("spool::tests::a_key_lookup_tells_present_certainly_absent_and_unknown") {
  using zem::KeyPresence;
  // Each state has two expected answers, because a missing table means different things. If it was
  // not there when the record was staged, the key is Absent; if it was, the spool has changed
  // since and the answer is Vanished. Where the table exists and can be read, both answers agree:
  // a spool holding another key gives Absent either way.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& spool)> plant;
    KeyPresence presence;
    // When zem's table was there as the record was staged: a spool without
    // it was made afresh or replaced since, perhaps after the commit.
    KeyPresence table_was_there;
  };
  const auto in_spool = [](const std::filesystem::path& spool) {
    zem::enqueue_once(spool, {"version-change", "notice", "the-key"}, soon());
  };
  const Case cases[] = {
      {"no spool", [](const std::filesystem::path&) {}, KeyPresence::Vanished,
       KeyPresence::Vanished},
      {"an empty file", [](const std::filesystem::path& spool) { suite::write_file(spool, ""); },
       KeyPresence::Absent, KeyPresence::Vanished},
      {"not a database",
       [](const std::filesystem::path& spool) { suite::write_file(spool, std::string(4096, 'x')); },
       KeyPresence::Unknown, KeyPresence::Unknown},
      {"a directory",
       [](const std::filesystem::path& spool) { std::filesystem::create_directory(spool); },
       KeyPresence::Unknown, KeyPresence::Unknown},
      {"another writer's zem_deliveries",
       [](const std::filesystem::path& spool) {
         suite::sqlite_query(spool, "CREATE TABLE zem_deliveries (id, note)");
       },
       KeyPresence::Absent, KeyPresence::Vanished},
      {"another writer's spool without zem's table",
       [](const std::filesystem::path& spool) {
         suite::sqlite_query(spool, "CREATE TABLE messages (id INTEGER PRIMARY KEY)");
       },
       KeyPresence::Absent, KeyPresence::Vanished},
      {"another key only",
       [](const std::filesystem::path& spool) {
         zem::enqueue_once(spool, {"version-change", "notice", "another-key"}, soon());
       },
       KeyPresence::Absent, KeyPresence::Absent},
      {"the key", in_spool, KeyPresence::Present, KeyPresence::Present},
  };
  for (const Case& c : cases) {
    const suite::Sandbox dir;
    const auto spool = dir.path() / "spool.db";
    c.plant(spool);
    // Both lookups run on the same planted spool, so any difference between the answers comes from
    // was_there alone.
    for (const bool was_there : {false, true}) {
      const zem::KeyLookup lookup =
          zem::look_up_delivery_key(spool, "the-key", in_10_ms(), was_there);
      VOR_ASSERT_MSG(lookup.presence == (was_there ? c.table_was_there : c.presence),
                     std::string(c.name) + (was_there ? ", zem's table made before" : "") + ": " +
                         lookup.detail);
    }
  }

  // Held by another connection: nothing can be known, and nothing is waited
  // for beyond the timeout given.
  const suite::Sandbox dir;
  const auto spool = dir.path() / "spool.db";
  in_spool(spool);
  sqlite3* owner = nullptr;
  VOR_ASSERT(sqlite3_open(spool.string().c_str(), &owner) == SQLITE_OK);
  // BEGIN EXCLUSIVE takes the lock at once instead of at the first write, and with SQLite's
  // rollback journal it shuts out readers as well as writers. That is why even the lookup below is
  // expected to report Busy.
  VOR_ASSERT(sqlite3_exec(owner, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK);
  VOR_ASSERT(zem::look_up_delivery_key(spool, "the-key", in_10_ms()).presence == KeyPresence::Busy);
  bool busy = false;
  try {
    // The key is new, so the call has a row to write and needs the lock. Only SpoolBusy is caught:
    // another kind of error would not count as the expected outcome.
    zem::enqueue_once(spool, {"version-change", "notice", "k2"}, in_10_ms());
  } catch (const zem::SpoolBusy&) {
    busy = true;
  }
  VOR_ASSERT_MSG(busy, "a held spool fails the enqueue as busy");
  sqlite3_exec(owner, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(owner);
  // The same lookup succeeds once the lock is gone, so Busy came from the other connection and not
  // from damage to the spool.
  VOR_ASSERT(zem::look_up_delivery_key(spool, "the-key", in_10_ms()).presence ==
             KeyPresence::Present);
}

}  // namespace
