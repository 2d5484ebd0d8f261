/*
 * Finds the path of the program's own file, growing the buffer until the whole path fits. A failed
 * call goes to harness::fail with the location passed in.
 */
#include <windows.h>

#include <string>
#include <system_error>

#include "harness/assert.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

std::filesystem::path running_executable(harness::SourceLocation where) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) {
      harness::fail("cannot find the running executable: GetModuleFileNameW: " +
                        os_error_text(std::error_code(static_cast<int>(::GetLastError()),
                                                      std::system_category())),
                    where);
    }
    // A full buffer means the path was cut short.
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    // The call does not say how much room it needs, so the size doubles: 260, 520, 1040.
    path.resize(path.size() * 2);
  }
}

}  // namespace suite
