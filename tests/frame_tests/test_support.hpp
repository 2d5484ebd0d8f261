// Helpers shared by the frame's own tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "harness/assert.hpp"

namespace frame_tests {

// Sets or removes one environment variable and puts back its exact earlier
// bytes when dropped. Only under harness::ENV_LOCK.
class ScopedEnvVar {
 public:
  ScopedEnvVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      previous_ = old;
    }
    assign(value);
  }
  ~ScopedEnvVar() { assign(previous_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void assign(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> previous_;
};

inline std::optional<std::string> getenv_string(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The message of the harness failure `action` raises; fails when it raises none.
template <typename Action>
std::string failure_message_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const harness::Failure& failure) {
    return failure.message();
  }
  harness::fail("expected the step to fail the test, but it returned");
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace frame_tests
