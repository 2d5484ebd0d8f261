// What differs between the systems the frame runs on about its own process
// and the paths it uses, one source per system (the running executable is in
// sibling_executable.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

// The file name of the program `name`: itself on POSIX, "<name>.exe" on Windows.
std::string executable_file_name(std::string_view name);

// This process's identifier.
std::int64_t own_process_id();

// The system's temporary directory, maybe relative: TMPDIR, else /tmp, on
// POSIX; what GetTempPathW says on Windows (TMP, else TEMP, else the
// profile's directory). Fails the calling test when the system cannot say.
std::filesystem::path system_temp_directory(
    harness::SourceLocation where = harness::SourceLocation::current());
// The variable consulted first for it: "TMPDIR", or "TMP" on Windows.
extern const char* const TEMP_DIRECTORY_VARIABLE;

// The empty input and discarding output: /dev/null, or NUL on Windows.
std::filesystem::path null_device();

// A path from UTF-8 text and back, whatever the system's own encoding of
// paths (bytes on POSIX, UTF-16 on Windows).
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace suite
