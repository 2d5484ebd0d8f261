/*
 * Changes one environment variable and puts it back at the end of a scope. The assigning function
 * removes the variable when given no value and returns an error text, or nothing on success. The
 * scoped type saves the old state, assigns the new one and assigns the saved one again on
 * destruction.
 */
#include "env_var.hpp"

#include <cerrno>
#include <cstdlib>

#include "harness/assert.hpp"
#include "os_error.hpp"

namespace suite {

std::optional<std::string> assign_env_var(const std::string& name,
                                          const std::optional<std::string>& value) {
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

ScopedEnvVar::ScopedEnvVar(std::string name, const std::optional<std::string>& value,
                           harness::SourceLocation where)
    : name_(std::move(name)) {
  // Copied before the assignment, because changing the environment may invalidate the pointer. If
  // the variable was unset, the saved value stays empty and the destructor removes the variable
  // again.
  if (const char* old = std::getenv(name_.c_str())) {
    previous_ = old;
  }
  if (std::optional<std::string> error = assign_env_var(name_, value)) {
    harness::fail(std::move(*error), where);
  }
}

ScopedEnvVar::~ScopedEnvVar() {
  (void)assign_env_var(name_, previous_);
}

}  // namespace suite
