// One product home per fuzz process, under the system's temporary directory,
// removed when the process ends normally.
#pragma once

#include <filesystem>
#include <string_view>

namespace fuzz {

// The home, created on first use.
const std::filesystem::path& temp_home();

// Creates or truncates `path` with `bytes`; aborts on failure, since a target
// that cannot lay out its files cannot test anything.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fuzz
