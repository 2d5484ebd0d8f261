#include "zem/platform/ownership.hpp"

namespace zem::platform {

// Deciding who may write a directory takes its access list, which zem does
// not read; links inside the home stay refused on Windows.
bool only_this_user_can_write(const std::filesystem::path& /*dir*/) noexcept {
  return false;
}

}  // namespace zem::platform
