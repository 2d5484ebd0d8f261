// Finding the freshly built `zem` and building the commands that run it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "cli_command.hpp"

namespace suite {

// The candidate path exists but is not a regular file.
struct ZemNotFound {
  std::filesystem::path path;
  std::error_code error;
  std::string diagnostic() const;
};

// VOR_BIN_EXE_zem, else `zem` beside the running executable (one level up when
// that directory is named `deps`). No candidate at all fails the calling test.
std::variant<std::filesystem::path, ZemNotFound> locate_zem_executable();

// A command for `zem` itself, prefixed by VOR_TEST_RUNNER when that is set.
// A lookup error fails the calling test with "zem binary must be built: ...".
CliCommand zem_command();

// `zem hook-idle` with the Stop-hook environment for `home`; stdin not set yet.
CliCommand hook_idle_command(const std::filesystem::path& home);

}  // namespace suite
