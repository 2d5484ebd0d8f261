// Whole-file reads and writes for the stress tests, as raw bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace stress {

// The file's bytes; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

// Creates or truncates `path` with `bytes`. Fails the test on error.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace stress
