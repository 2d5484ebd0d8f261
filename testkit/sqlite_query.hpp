// SQL on a database a test lays out or inspects in detail. Unlike the spool
// readers (spool_readers.hpp), which read a missing or broken spool as empty,
// every error here fails the calling test: the caller expects the database.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

// Runs `sql` (one or more statements) on the database at `path`, created when
// missing, and yields the first column of every result row, NULL as "NULL",
// joined by '|'. Any SQLite error fails the calling test, naming the
// statement and the database.
std::string sqlite_query(const std::filesystem::path& path, std::string_view sql,
                         harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
