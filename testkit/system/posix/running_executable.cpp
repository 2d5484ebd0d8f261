// POSIX has no call that names the running executable.
#include "harness/assert.hpp"
#include "host_system.hpp"

namespace suite {

std::filesystem::path running_executable(harness::SourceLocation where) {
  harness::fail(
      "cannot find the running executable: this system offers no portable way to name it; "
      "run the tests through ctest, which names each executable in VOR_BIN_EXE_<name>",
      where);
}

}  // namespace suite
