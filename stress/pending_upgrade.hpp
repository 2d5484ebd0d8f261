// A product home with one upgrade pending, and what zem leaves in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace stress {

inline constexpr std::string_view kOldVersion = "1.10.9";
inline constexpr std::string_view kNewVersion = "1.10.10";
inline constexpr std::string_view kPerch = "test-zem";

// The perch "test-zem" of session "test-session", the six-entry changelog, a
// sentinel of 1.10.9 and the Stop-hook input file of that session.
void lay_out_pending_upgrade(const std::filesystem::path& home);

// The Stop-hook input file lay_out_pending_upgrade writes.
std::filesystem::path stop_hook_input(const std::filesystem::path& home);

// The version the sentinel records, or nothing when it is missing, not JSON
// or has no "version" text.
std::optional<std::string> sentinel_version(const std::filesystem::path& home);

// The perch's spool, opened read-write as any later reader would, so that a
// hot journal left by a killed writer is rolled back first. Missing spool:
// 0 rows, integrity "ok". Any SQLite failure fails the test.
std::int64_t version_change_rows(const std::filesystem::path& home);
std::string spool_integrity(const std::filesystem::path& home);

}  // namespace stress
