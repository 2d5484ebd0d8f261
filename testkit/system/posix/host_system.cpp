/*
 * Answers small questions about the host in the POSIX way, from process id to null device.
 */
#include "host_system.hpp"

#include <unistd.h>

#include <cstdlib>

namespace suite {

const char* const TEMP_DIRECTORY_VARIABLE = "TMPDIR";

std::string executable_file_name(std::string_view name) {
  return std::string(name);
}

std::int64_t own_process_id() {
  return static_cast<std::int64_t>(::getpid());
}

std::filesystem::path system_temp_directory(harness::SourceLocation) {
  const char* tmpdir = std::getenv(TEMP_DIRECTORY_VARIABLE);
  // An empty variable counts as unset. Whether the directory exists is not checked.
  return (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
}

std::filesystem::path null_device() {
  return "/dev/null";
}

}  // namespace suite
