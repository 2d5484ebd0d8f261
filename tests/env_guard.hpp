// Points VOR_HOME, CLAUDE_PLUGIN_ROOT and VOR_OVERRIDE_PKG_VERSION of the
// suite's own process at a sandbox and puts them back when dropped. Sound only
// while ENV_LOCK is held: the environment is shared by every thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

class EnvGuard {
 public:
  // Without a version, VOR_OVERRIDE_PKG_VERSION is removed for the guard's life.
  EnvGuard(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
           std::optional<std::string_view> version);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  EnvGuard(EnvGuard&&) = delete;
  EnvGuard& operator=(EnvGuard&&) = delete;

 private:
  std::optional<std::string> previous_home_;
  std::optional<std::string> previous_plugin_root_;
  std::optional<std::string> previous_version_;
};

}  // namespace suite
