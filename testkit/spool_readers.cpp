/*
 * Reads the messages sent by 'version-change' from a perch's SQLite spool. Both public readers
 * hand a fixed query and a row reader to query_first_row, which opens a connection for that one
 * call, steps once and releases everything on return. Failures of any kind come back as nullopt,
 * which the counting reader turns into 0.
 */
#include "spool_readers.hpp"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>

#include "host_system.hpp"
#include "text.hpp"

namespace suite {

namespace {

constexpr std::string_view COUNT_QUERY =
    "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'";
// The highest id is taken as the latest message.
constexpr std::string_view LATEST_BODY_QUERY =
    "SELECT body FROM messages WHERE from_id = 'version-change' ORDER BY id DESC LIMIT 1";
// How long SQLite keeps retrying a locked database before a call gives up, so a writer holding the
// spool briefly does not make the read fail.
constexpr int BUSY_TIMEOUT_MS = 5000;

std::filesystem::path spool_path(const std::filesystem::path& home, std::string_view perch) {
  return home / "brevan" / perch / "spool.db";
}

// Runs `query` on the spool of `perch` and hands its first row, if any, to
// `read_row`. Every failure, including a missing spool, yields nullopt.
// Nothing is created: a missing file is never opened.
template <typename T>
std::optional<T> query_first_row(const std::filesystem::path& home, std::string_view perch,
                                 std::string_view query,
                                 const std::function<std::optional<T>(sqlite3_stmt*)>& read_row) {
  std::filesystem::path path = spool_path(home, perch);
  std::error_code error;
  if (!std::filesystem::exists(path, error) || error) {
    return std::nullopt;
  }
  std::string name = utf8_of(path);
  // SQLite takes the name as a C string, so an embedded NUL would cut it short and open a
  // different file.
  if (!is_valid_utf8(name) || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  // URI file names are enabled; keep a relative "file:..." path a plain path.
  if (std::string_view(name).starts_with("file:")) {
    // For example, "file:x/spool.db" becomes "./file:x/spool.db", the same file but no longer read
    // as a URI.
    name.insert(0, "./");
  }

  sqlite3* db = nullptr;
  const int open_flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int opened = sqlite3_open_v2(name.c_str(), &db, open_flags, nullptr);
  // A failed open may still allocate a handle, which must be closed.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(db, sqlite3_close);
  if (opened != SQLITE_OK || db == nullptr) {
    return std::nullopt;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);

  sqlite3_stmt* raw_statement = nullptr;
  if (sqlite3_prepare_v3(db, query.data(), static_cast<int>(query.size()), 0, &raw_statement,
                         nullptr) != SQLITE_OK ||
      raw_statement == nullptr) {
    sqlite3_finalize(raw_statement);
    return std::nullopt;
  }
  // Reset, then finalize; both before the connection closes.
  const auto finish = [](sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    return sqlite3_finalize(statement);
  };
  // Declared after the connection and therefore destroyed before it; sqlite3_close refuses to
  // close while a statement is still unfinalized.
  const std::unique_ptr<sqlite3_stmt, decltype(finish)> statement(raw_statement, finish);

  // No row and a failed step, such as a missing table or an expired lock wait, end the same way.
  // The row must be read before returning, as its data dies with the statement.
  if (sqlite3_step(statement.get()) != SQLITE_ROW || sqlite3_column_count(statement.get()) < 1) {
    return std::nullopt;
  }
  return read_row(statement.get());
}

}  // namespace

// Yields 0 both when no message matches and when the spool is missing or unreadable, so a 0 alone
// does not prove that the spool exists.
std::int64_t spool_count(const std::filesystem::path& home, std::string_view perch) {
  const std::optional<std::int64_t> count = query_first_row<std::int64_t>(
      home, perch, COUNT_QUERY, [](sqlite3_stmt* row) -> std::optional<std::int64_t> {
        if (sqlite3_column_type(row, 0) != SQLITE_INTEGER) {
          return std::nullopt;
        }
        return static_cast<std::int64_t>(sqlite3_column_int64(row, 0));
      });
  return count.value_or(0);
}

std::optional<std::string> latest_spool_body(const std::filesystem::path& home,
                                             std::string_view perch) {
  return query_first_row<std::string>(
      home, perch, LATEST_BODY_QUERY, [](sqlite3_stmt* row) -> std::optional<std::string> {
        // A NULL or blob body is rejected here, since sqlite3_column_text would otherwise convert
        // a blob to text.
        if (sqlite3_column_type(row, 0) != SQLITE_TEXT) {
          return std::nullopt;
        }
        // The text is fetched before its length, so that the byte count refers to the UTF-8 form.
        const unsigned char* text = sqlite3_column_text(row, 0);
        const int length = sqlite3_column_bytes(row, 0);
        if (text == nullptr || length < 0) {
          return std::nullopt;
        }
        // Copied with its explicit length, which keeps embedded NULs and lets the body outlive the
        // statement.
        std::string body(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        if (!is_valid_utf8(body)) {
          return std::nullopt;
        }
        return body;
      });
}

}  // namespace suite
