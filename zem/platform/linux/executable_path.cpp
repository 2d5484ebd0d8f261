/*
 * Resolves the /proc/self/exe link to get the running executable's path, and throws an Error
 * carrying the system's message when that fails.
 */
#include <string>
#include <system_error>

#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

std::filesystem::path executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Error("reading /proc/self/exe: " + error.message());
  }
  return path;
}

}  // namespace zem::platform
