// Points VOR_HOME, CLAUDE_PLUGIN_ROOT and VOR_OVERRIDE_PKG_VERSION of the
// suite's own process at a sandbox and puts them back when dropped. Sound only
// while ENV_LOCK is held: the environment is shared by every thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

class EnvGuard {
 public:
  // Without a version, VOR_OVERRIDE_PKG_VERSION is removed for the guard's life.
  // A failed set or remove fails the calling test, with whatever the guard had
  // already changed put back first.
  EnvGuard(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
           std::optional<std::string_view> version,
           harness::SourceLocation where = harness::SourceLocation::current());
  // Restores all three variables. A failed restore fails the test; when the
  // test is already failing it is reported on the test's output instead, since
  // a second failure cannot be raised then. Both report the guard's own line.
  ~EnvGuard() noexcept(false);
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  EnvGuard(EnvGuard&&) = delete;
  EnvGuard& operator=(EnvGuard&&) = delete;

 private:
  // Previous values; absent when unset or not valid UTF-8.
  std::optional<std::string> previous_home_;
  std::optional<std::string> previous_plugin_root_;
  std::optional<std::string> previous_version_;
  int exceptions_at_creation_;
  harness::SourceLocation where_;
};

}  // namespace suite
