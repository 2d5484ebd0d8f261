#include <cstdlib>
#include <string>
#include <system_error>

#include "harness/assert.hpp"
#include "os_error.hpp"
#include "sibling_executable.hpp"

namespace suite {

std::filesystem::path sibling_executable(std::string_view name, harness::SourceLocation where) {
  const std::string variable = "VOR_BIN_EXE_" + std::string(name);
  if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
    return path;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    harness::fail(
        "cannot find " + std::string(name) +
            " beside the running executable: reading /proc/self/exe: " + os_error_text(error),
        where);
  }
  return self.parent_path() / name;
}

}  // namespace suite
