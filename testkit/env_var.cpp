/*
 * Changes one environment variable for a scope: the earlier value is read before the new one is
 * assigned, and the destructor assigns it back.
 */
#include "env_var.hpp"

#include "harness/assert.hpp"

namespace suite {

ScopedEnvVar::ScopedEnvVar(std::string name, const std::optional<std::string>& value,
                           harness::SourceLocation where)
    : name_(std::move(name)), previous_(read_env_var(name_)) {
  if (std::optional<std::string> error = assign_env_var(name_, value)) {
    harness::fail(std::move(*error), where);
  }
}

ScopedEnvVar::~ScopedEnvVar() {
  (void)assign_env_var(name_, previous_);
}

}  // namespace suite
