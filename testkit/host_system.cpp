/*
 * Finds an executable through its VOR_BIN_EXE_ variable, treating an empty value like an unset
 * one, and otherwise looks beside the running executable.
 */
#include "host_system.hpp"

#include <optional>
#include <string>

#include "env_var.hpp"

namespace suite {

std::filesystem::path sibling_executable(std::string_view name, harness::SourceLocation where) {
  if (const std::optional<std::string> path = read_env_var("VOR_BIN_EXE_" + std::string(name));
      path && !path->empty()) {
    return path_from_utf8(*path);
  }
  return running_executable(where).parent_path() / executable_file_name(name);
}

}  // namespace suite
