// How a path reads in a message, the same on every system but for the
// Windows \\?\ prefix, which only the system needs.
#include "zem/platform/process.hpp"
#include "zem/platform/windows_path.hpp"

namespace zem::platform {

std::string path_for_message(const std::filesystem::path& path) {
  std::string text = path_to_utf8(path);
  if constexpr (kSystemKind == SystemKind::Windows) {
    return windows_display_path(text);
  }
  return text;
}

}  // namespace zem::platform
