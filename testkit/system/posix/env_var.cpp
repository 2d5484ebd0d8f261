/*
 * Changes and reads this process's own environment; an assignment returns an error message, or
 * nullopt when it succeeded.
 */
#include "env_var.hpp"

#include <cerrno>
#include <cstdlib>

#include "harness/assert.hpp"
#include "text.hpp"

namespace suite {

std::optional<std::string> assign_env_var(const std::string& name,
                                          const std::optional<std::string>& value) {
  // No value means removal, and removing a variable that is not set succeeds.
  if (!value) {
    if (::unsetenv(name.c_str()) != 0) {
      return "failed to remove environment variable " + harness::debug_repr(name) + ": " +
             os_error_text(errno);
    }
    return std::nullopt;
  }
  const std::string prefix = "failed to set environment variable " + harness::debug_repr(name) +
                             " to " + harness::debug_repr(*value) + ": ";
  // setenv would silently cut the value at a NUL byte.
  if (value->find('\0') != std::string::npos) {
    return prefix + "the value contains a NUL byte";
  }
  if (::setenv(name.c_str(), value->c_str(), 1) != 0) {
    return prefix + os_error_text(errno);
  }
  return std::nullopt;
}

// Returns a copy that later changes cannot affect. A variable set to nothing yields an empty
// string, an unset one nullopt.
std::optional<std::string> read_env_var(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) {
    return value;
  }
  return std::nullopt;
}

}  // namespace suite
