// Finding another executable of the build from a test binary.
#pragma once

#include <filesystem>
#include <string_view>

#include "harness/source_location.hpp"

namespace suite {

// VOR_BIN_EXE_<name> when set (ctest sets it), else <name> in the directory of
// the running executable. Fails the calling test when /proc/self/exe cannot
// be read.
std::filesystem::path sibling_executable(
    std::string_view name, harness::SourceLocation where = harness::SourceLocation::current());

}  // namespace suite
