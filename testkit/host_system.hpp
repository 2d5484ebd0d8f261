// What differs between the systems the kit runs on about its own process,
// the executables it starts and the paths it uses, one source per system
// (system/<system>/host_system.cpp, running_executable.cpp).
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

// VOR_BIN_EXE_<name> when set (ctest sets it), else <name> (<name>.exe on
// Windows) in the directory of the running executable. Fails the calling
// test when the running executable cannot be found.
std::filesystem::path sibling_executable(
    std::string_view name, harness::SourceLocation where = harness::SourceLocation::current());

// The running executable's own path. Fails the calling test where the system
// cannot say (POSIX has no call for it: there, ctest's VOR_BIN_EXE_<name>
// variables name the executables instead).
std::filesystem::path running_executable(
    harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
