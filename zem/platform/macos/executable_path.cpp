/*
 * Asks dyld for the running executable's path in two calls, first for the size and then for the
 * text, and throws when the second fails.
 */
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>

#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

std::filesystem::path executable_path() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // says how much room the path needs
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) {
    throw Error("the system did not name the running executable");
  }
  // The size asked for includes the terminating NUL, so the text is cut there.
  path.resize(path.find('\0'));
  return std::filesystem::path(path);
}

}  // namespace zem::platform
