// What zem's unit tests add to the suite frame (sandboxes, fixture files,
// spool readers): perches of other sessions, with or without `ready`.
#pragma once

#include <filesystem>
#include <string_view>

namespace zem_test {

// The suite's listener perch <home>/brevan/<name> for `session_id`, without
// its `ready` file when `ready` is false.
void make_session_perch(const std::filesystem::path& home, std::string_view name,
                        std::string_view session_id, bool ready = true);

}  // namespace zem_test
