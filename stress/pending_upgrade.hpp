// A product home with one upgrade pending (suite::lay_out_pending_upgrade),
// the Stop-hook input the stress runs read from a file, and what zem leaves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"
#include "sandbox.hpp"

namespace stress {

inline constexpr std::string_view kOldVersion = "1.10.9";
inline constexpr std::string_view kNewVersion = "1.10.10";
inline constexpr std::string_view kPerch = "test-zem";

// Where write_stop_hook_input puts the input of session "test-session".
std::filesystem::path stop_hook_input(const std::filesystem::path& home);
void write_stop_hook_input(const std::filesystem::path& home,
                           harness::SourceLocation where = harness::SourceLocation::current());

// A sandbox laid out as a home with one upgrade pending, holding the
// Stop-hook input of session "test-session" (stop_hook_input).
class PendingHome : public suite::Sandbox {
 public:
  explicit PendingHome(harness::SourceLocation where = harness::SourceLocation::current());
};

// The version the sentinel records, or nothing when it is missing, not JSON
// or has no "version" text.
std::optional<std::string> sentinel_version(const std::filesystem::path& home);

// PRAGMA integrity_check of the perch's spool, opened read-write as any later
// reader would, so that a hot journal left by a killed writer is rolled back
// first. Missing spool: "ok". Any SQLite failure fails the test at the
// caller's line.
std::string spool_integrity(const std::filesystem::path& home,
                            harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace stress
