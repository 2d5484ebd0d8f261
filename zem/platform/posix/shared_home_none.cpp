// Only Linux runs as WSL, beside a Windows that could share the home.
#include "shared_home.hpp"

namespace zem::platform::posix {

void refuse_home_shared_with_windows(int /*home_fd*/, dev_t /*device*/, std::string_view /*what*/) {
}

}  // namespace zem::platform::posix
