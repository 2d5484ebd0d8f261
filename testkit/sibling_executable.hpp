// Finding another executable of the build from a test binary.
#pragma once

#include <filesystem>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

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
