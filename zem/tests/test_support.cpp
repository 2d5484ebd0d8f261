/*
 * Builds the suite's listener perch complete with its `ready` file, then deletes that file again
 * when `ready` is false.
 */
#include "test_support.hpp"

#include "fixture_files.hpp"

namespace zem_test {

void make_session_perch(const std::filesystem::path& home, std::string_view name,
                        std::string_view session_id, bool ready) {
  suite::make_listener_perch(home, name, session_id);
  if (!ready) {
    std::filesystem::remove(home / "brevan" / name / "ready");
  }
}

}  // namespace zem_test
