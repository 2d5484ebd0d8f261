#include "sqlite_query.hpp"

#include <sqlite3.h>

#include <memory>

#include "harness/assert.hpp"
#include "host_system.hpp"

namespace suite {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// A writer killed with SIGKILL may have left the database locked for a moment.
constexpr int BUSY_TIMEOUT_MS = 10'000;

}  // namespace

std::string sqlite_query(const std::filesystem::path& path, std::string_view sql,
                         harness::SourceLocation where) {
  // SQLite takes UTF-8 file names on every system.
  const std::string name = utf8_of(path);
  const std::string on = " on " + harness::debug_repr(name);
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // A failed open may still allocate a handle, which must be closed.
  const std::unique_ptr<sqlite3, CloseDatabase> db(raw);
  if (opened != SQLITE_OK) {
    harness::fail("opening the database" + on + ": " + sqlite3_errstr(opened), where);
  }
  sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);

  std::string rows;
  const auto collect = [](void* out, int columns, char** values, char**) {
    auto& text = *static_cast<std::string*>(out);
    if (!text.empty()) {
      text += '|';
    }
    text += columns > 0 && values[0] != nullptr ? values[0] : "NULL";
    return 0;
  };
  const std::string statements(sql);
  char* message = nullptr;
  if (sqlite3_exec(db.get(), statements.c_str(), collect, &rows, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errmsg(db.get());
    sqlite3_free(message);
    harness::fail("running " + harness::debug_repr(statements) + on + ": " + text, where);
  }
  return rows;
}

}  // namespace suite
