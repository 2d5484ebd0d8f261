#include "pending_upgrade.hpp"

#include <sqlite3.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "check_helpers.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"

namespace stress {

namespace {

std::filesystem::path spool_path(const std::filesystem::path& home) {
  return home / "brevan" / kPerch / "spool.db";
}

struct Closer {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

// The first column of the first row of `sql` as text.
std::string query_text(const std::filesystem::path& home, const char* sql) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(spool_path(home).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, Closer> db(raw);
  if (opened != SQLITE_OK) {
    harness::fail("opening the spool of " + home.string() + ": " + sqlite3_errstr(opened));
  }
  sqlite3_busy_timeout(db.get(), 10'000);
  std::string result;
  const auto take_first = [](void* out, int columns, char** values, char**) {
    auto& text = *static_cast<std::string*>(out);
    if (text.empty() && columns > 0 && values[0] != nullptr) {
      text = values[0];
    }
    return 0;
  };
  char* message = nullptr;
  if (sqlite3_exec(db.get(), sql, take_first, &result, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    harness::fail(std::string("running \"") + sql + "\" on the spool of " + home.string() + ": " +
                  text);
  }
  return result;
}

}  // namespace

void lay_out_pending_upgrade(const std::filesystem::path& home) {
  suite::make_perch(home, kPerch);
  suite::write_changelog(home);
  suite::write_sentinel(home, kOldVersion);
  suite::write_file(stop_hook_input(home), suite::SESSION_INPUT);
}

std::filesystem::path stop_hook_input(const std::filesystem::path& home) {
  return home / "stop-hook-input.json";
}

std::optional<std::string> sentinel_version(const std::filesystem::path& home) {
  const auto document =
      nlohmann::json::parse(suite::read_sentinel(home).value_or(""), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return std::nullopt;
  }
  return version->get<std::string>();
}

std::int64_t version_change_rows(const std::filesystem::path& home) {
  if (!std::filesystem::exists(spool_path(home))) {
    return 0;
  }
  // A spool created but killed before its first commit may have no table yet.
  const std::string tables =
      query_text(home, "SELECT count(*) FROM sqlite_master WHERE name = 'messages'");
  if (tables == "0") {
    return 0;
  }
  return std::stoll(
      query_text(home, "SELECT count(*) FROM messages WHERE from_id = 'version-change'"));
}

std::string spool_integrity(const std::filesystem::path& home) {
  if (!std::filesystem::exists(spool_path(home))) {
    return "ok";
  }
  return query_text(home, "PRAGMA integrity_check");
}

}  // namespace stress
