// Setting and removing one variable of the test process's own environment.
// The environment is shared by every thread: only under harness::ENV_LOCK.
#pragma once

#include <optional>
#include <string>

#include "harness/source_location.hpp"

namespace suite {

// Sets `name` to `value`, or removes it when `value` is absent. Yields the
// failure message, if any: "failed to set environment variable ..." or
// "failed to remove environment variable ...", naming the variable, the value
// and the system error.
std::optional<std::string> assign_env_var(const std::string& name,
                                          const std::optional<std::string>& value);

// The value of `name` in the test process's environment; nullopt when unset.
std::optional<std::string> read_env_var(const std::string& name);

// Sets or removes one variable and puts its exact earlier bytes back when
// dropped. A failed set fails the calling test; a failed restore cannot (the
// destructor may run while a failure propagates) and is ignored.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::optional<std::string>& value,
               harness::SourceLocation where = harness::SourceLocation::current());
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;
  ScopedEnvVar(ScopedEnvVar&&) = delete;
  ScopedEnvVar& operator=(ScopedEnvVar&&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace suite
