// The test process's own environment: reading it whole, as a child inherits
// it, and setting and removing one variable. The environment is shared by
// every thread: changes only under harness::ENV_LOCK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Every variable of the process as a "NAME=VALUE" entry, in UTF-8, in the
// system's order.
std::vector<std::string> process_environment();

// The form under which the system treats two names as the same variable:
// the name itself on POSIX, its upper case on Windows.
std::string env_name_key(std::string_view name);

}  // namespace suite
