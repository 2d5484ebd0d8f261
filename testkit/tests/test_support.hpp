// Helpers shared by the test kit's own tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "cli_command.hpp"
#include "harness/assert.hpp"
#include "host_system.hpp"

namespace testkit_tests {

inline std::optional<std::string> getenv_string(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// frame_child (testkit/tools) with `steps` to take, no arguments yet.
inline suite::CliCommand frame_child(const std::string& steps) {
  suite::CliCommand command(suite::sibling_executable("frame_child"));
  command.set_env("FRAME_CHILD_STEPS", steps);
  return command;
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

// Where the harness failure `action` raises was reported; fails when it
// raises none.
template <typename Action>
harness::SourcePos failure_position_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const harness::Failure& failure) {
    return failure.where();
  }
  harness::fail("expected the step to fail the test, but it returned");
}

}  // namespace testkit_tests
