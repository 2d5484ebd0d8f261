// Read-only views of a perch's spool. A missing or unreadable spool reads as
// empty, never as an error, and no spool file is ever created by reading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

// Number of version-change rows in home/brevan/<perch>/spool.db; 0 on any error.
std::int64_t spool_count(const std::filesystem::path& home, std::string_view perch);

// Body of the newest version-change row, when it is valid UTF-8 text.
std::optional<std::string> latest_spool_body(const std::filesystem::path& home,
                                             std::string_view perch);

}  // namespace suite
