#include "host_system.hpp"

#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "harness/assert.hpp"
#include "text.hpp"

namespace suite {

namespace {

std::string last_error_text() {
  return os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

}  // namespace

const char* const TEMP_DIRECTORY_VARIABLE = "TMP";

std::string executable_file_name(std::string_view name) {
  return std::string(name) + ".exe";
}

std::int64_t own_process_id() {
  return static_cast<std::int64_t>(::GetCurrentProcessId());
}

std::filesystem::path system_temp_directory(harness::SourceLocation where) {
  // The size asked for counts the terminating NUL; the path may grow between
  // the two calls when another thread changes TMP.
  std::wstring path(MAX_PATH + 1, L'\0');
  while (true) {
    const DWORD size = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (size == 0) {
      harness::fail("cannot find the temporary directory: GetTempPathW: " + last_error_text(),
                    where);
    }
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size);
  }
}

std::filesystem::path null_device() {
  return L"NUL";
}

}  // namespace suite
