/*
 * Resolves another executable's path from a non-empty environment override, otherwise by joining
 * its name to the running executable's directory.
 */
#include <cstdlib>
#include <string>

#include "sibling_executable.hpp"

namespace suite {

std::filesystem::path sibling_executable(std::string_view name, harness::SourceLocation where) {
  const std::string variable = "VOR_BIN_EXE_" + std::string(name);
  if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
    return path;
  }
  return running_executable(where).parent_path() / name;
}

}  // namespace suite
