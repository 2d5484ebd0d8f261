/*
 * Sets up a home with an upgrade waiting and reads back what runs have left in it. PendingHome
 * lays out the home and then adds the hook input, both under the path its Sandbox base provides.
 * The caller's source location is handed down to the helpers that take one.
 */
#include "pending_upgrade.hpp"

#include <nlohmann/json.hpp>

#include "check_helpers.hpp"
#include "fixture_files.hpp"
#include "sqlite_query.hpp"

namespace stress {

std::filesystem::path stop_hook_input(const std::filesystem::path& home) {
  return home / "stop-hook-input.json";
}

void write_stop_hook_input(const std::filesystem::path& home, harness::SourceLocation where) {
  suite::write_file(stop_hook_input(home), suite::SESSION_INPUT, where);
}

PendingHome::PendingHome(harness::SourceLocation where) : suite::Sandbox(where) {
  suite::lay_out_pending_upgrade(path(), where);
  write_stop_hook_input(path(), where);
}

std::optional<std::string> sentinel_version(const std::filesystem::path& home) {
  // The final false turns parse exceptions off: a missing file, read as empty text, gives a
  // discarded value just as broken JSON does.
  const auto document =
      nlohmann::json::parse(suite::read_sentinel(home).value_or(""), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  const auto version = document.find("version");
  // The type check comes before get, which would throw on a number.
  if (version == document.end() || !version->is_string()) {
    return std::nullopt;
  }
  return version->get<std::string>();
}

std::string spool_integrity(const std::filesystem::path& home, harness::SourceLocation where) {
  const std::filesystem::path spool = home / "brevan" / kPerch / "spool.db";
  if (!std::filesystem::exists(spool)) {
    return "ok";
  }
  return suite::sqlite_query(spool, "PRAGMA integrity_check", where);
}

}  // namespace stress
