/*
 * Finds the path of the running program by reading the link the kernel keeps in /proc, failing the
 * calling test when that read fails.
 */
#include <system_error>

#include "harness/assert.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

std::filesystem::path running_executable(harness::SourceLocation where) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    harness::fail(
        "cannot find the running executable: reading /proc/self/exe: " + os_error_text(error),
        where);
  }
  return self;
}

}  // namespace suite
