/*
 * Resolves the path of another built executable on Windows. A non-empty VOR_BIN_EXE_ variable
 * wins; otherwise the module path of the running process supplies the directory, and ".exe" is
 * added to the name.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "harness/assert.hpp"
#include "os_error.hpp"
#include "sibling_executable.hpp"

namespace suite {

namespace {

// The running executable's path; nullopt with GetLastError set on failure.
std::optional<std::wstring> own_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD size = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) {
      return std::nullopt;
    }
    // A full buffer means the path was cut short.
    if (size < path.size()) {
      // The returned size excludes the terminator, so this drops the unused null characters that
      // would otherwise stay in the path.
      path.resize(size);
      return path;
    }
    // Doubling goes on until the path fits with room to spare: 260, 520, 1040 characters and so
    // on.
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::filesystem::path sibling_executable(std::string_view name, harness::SourceLocation where) {
  const std::wstring variable = L"VOR_BIN_EXE_" + std::filesystem::path(name).wstring();
  if (const wchar_t* path = ::_wgetenv(variable.c_str()); path != nullptr && *path != L'\0') {
    return path;
  }
  const std::optional<std::wstring> self = own_path();
  if (!self) {
    harness::fail("cannot find " + std::string(name) +
                      " beside the running executable: GetModuleFileNameW: " +
                      os_error_text(std::error_code(static_cast<int>(::GetLastError()),
                                                    std::system_category())),
                  where);
  }
  return std::filesystem::path(*self).parent_path() / (std::string(name) + ".exe");
}

}  // namespace suite
