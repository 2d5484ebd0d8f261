// Reading a perch's spool back, whatever state it is in.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "sqlite_query.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* PERCH = "test-zem";

// Creates the perch directory first, because a fresh sandbox has none and SQLite does not create
// parent directories. Rows the statements return are dropped.
void execute(const fs::path& db_path, const std::string& sql) {
  fs::create_directories(db_path.parent_path());
  (void)suite::sqlite_query(db_path, sql);
}

// The body column has no declared type on purpose of the cases below: SQLite then stores a value
// as given. With TEXT, the number 42 would be turned into the text '42' and the integer case would
// test nothing.
const std::string MESSAGES_TABLE =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id TEXT NOT NULL, body);";

struct SpoolCase {
  const char* label;
  // Gets the path where the spool belongs, in a new sandbox where not even its parent directory
  // exists.
  std::function<void(const fs::path& spool)> arrange;
  // Expected number of rows whose from_id is 'version-change'; rows of other senders do not count.
  std::int64_t count;
  // nullopt stands both for no such row and for a newest body that is not valid UTF-8 text.
  std::optional<std::string> body;
};

VOR_TEST("spool_readers_read_every_state_of_a_spool") {
  auto lock = harness::ENV_LOCK.lock();
  const SpoolCase cases[] = {
      {"no perch directory", [](const fs::path&) {}, 0, std::nullopt},
      {"perch without spool",
       [](const fs::path& spool) { fs::create_directories(spool.parent_path()); }, 0, std::nullopt},
      {"no messages table",
       [](const fs::path& spool) { execute(spool, "CREATE TABLE other (x);"); }, 0, std::nullopt},
      {"not a database",
       [](const fs::path& spool) {
         fs::create_directories(spool.parent_path());
         // The file must have content, since SQLite takes an empty file for an empty database.
         std::ofstream(spool) << "this is not an SQLite database, just some text to read";
       },
       0, std::nullopt},
      {"only other rows",
       [](const fs::path& spool) {
         // The table holds one row, yet the count is 0 because its sender is 'peer'.
         execute(spool,
                 MESSAGES_TABLE + "INSERT INTO messages (from_id, body) VALUES ('peer', 'hello');");
       },
       0, std::nullopt},
      {"two rows, newest by id",
       [](const fs::path& spool) {
         // The ids are inserted out of order, so the last row inserted is not the newest. Id 9 is
         // highest but from another sender, which leaves 7 and 3: a count of 2 and the body of 7.
         execute(spool, MESSAGES_TABLE +
                            "INSERT INTO messages VALUES (7, 'version-change', 'newer');"
                            "INSERT INTO messages VALUES (3, 'version-change', 'older');"
                            "INSERT INTO messages VALUES (9, 'peer', 'not mine');");
       },
       2, "newer"},
      {"newest body NULL",
       [](const fs::path& spool) {
         // The NULL in row 2 is the answer; the reader must not fall back to the text in row 1.
         execute(spool, MESSAGES_TABLE +
                            "INSERT INTO messages VALUES (1, 'version-change', 'older');"
                            "INSERT INTO messages VALUES (2, 'version-change', NULL);");
       },
       2, std::nullopt},
      {"blob body",
       [](const fs::path& spool) {
         // A blob is not taken as text, though its row still counts.
         execute(spool,
                 MESSAGES_TABLE + "INSERT INTO messages VALUES (1, 'version-change', x'3c763e');");
       },
       1, std::nullopt},
      {"integer body",
       [](const fs::path& spool) {
         execute(spool, MESSAGES_TABLE + "INSERT INTO messages VALUES (1, 'version-change', 42);");
       },
       1, std::nullopt},
      {"text body not UTF-8",
       [](const fs::path& spool) {
         // The cast only relabels the bytes as text without checking them, which is how the
         // invalid byte 0xff gets into a text value.
         execute(spool,
                 MESSAGES_TABLE +
                     "INSERT INTO messages VALUES (1, 'version-change', CAST(x'61ff' AS TEXT));");
       },
       1, std::nullopt},
      {"empty text body",
       [](const fs::path& spool) {
         // An empty text is a body of its own and must not be reported as nullopt.
         execute(spool, MESSAGES_TABLE + "INSERT INTO messages VALUES (1, 'version-change', '');");
       },
       1, ""},
  };
  for (const SpoolCase& c : cases) {
    suite::Sandbox sandbox;
    const fs::path spool = sandbox.path() / "brevan" / PERCH / "spool.db";
    c.arrange(spool);
    // Noted after arranging and before the readers run. It is false for the first two cases, where
    // a reader opening the database in create mode would leave a file behind.
    const bool existed = fs::exists(spool);
    VOR_ASSERT_EQ(suite::spool_count(sandbox.path(), PERCH), c.count, c.label);
    VOR_ASSERT_EQ(suite::latest_spool_body(sandbox.path(), PERCH), c.body, c.label);
    // Reading never creates a spool.
    VOR_ASSERT_EQ(fs::exists(spool), existed, c.label);
  }
}

}  // namespace
