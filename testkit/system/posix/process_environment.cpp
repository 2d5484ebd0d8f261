/*
 * Copies the environment's entries and keeps names unchanged as keys, since POSIX names are
 * case-sensitive.
 */
#include "env_var.hpp"

extern char** environ;

namespace suite {

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  // environ itself may be null.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::string env_name_key(std::string_view name) {
  return std::string(name);
}

}  // namespace suite
