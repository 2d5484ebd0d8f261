// Linked into the floors that carry SQLite as zem does, and never called: a
// one-binary hook pays for having SQLite in its program whether or not a run
// uses it (glibc's static start resolves the CPU-specific variants of the
// routines it pulls in, and the program maps more pages). The calls are the
// ones zem makes, so the same parts of the library are linked.
// bench/CMakeLists.txt keeps this function with --undefined.
#include <sqlite3.h>
#include <stddef.h>

void bench_link_sqlite(void);

void bench_link_sqlite(void) {
  sqlite3* db = NULL;
  sqlite3_stmt* statement = NULL;
  if (sqlite3_open_v2("spool.db", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL) ==
          SQLITE_OK &&
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_exec(db, "BEGIN IMMEDIATE", NULL, NULL, NULL) == SQLITE_OK &&
      sqlite3_prepare_v3(db, "INSERT INTO t VALUES (?1, ?2)", -1, 0, &statement, NULL) ==
          SQLITE_OK) {
    sqlite3_bind_text64(statement, 1, "x", 1, SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(statement, 2, sqlite3_last_insert_rowid(db));
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  (void)sqlite3_errmsg(db);
  (void)sqlite3_errstr(SQLITE_OK);
  sqlite3_close_v2(db);
}
