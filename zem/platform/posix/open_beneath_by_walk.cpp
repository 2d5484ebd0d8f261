// Systems without a one-step open beneath a directory: every open walks.
#include "open_beneath.hpp"

namespace zem::platform::posix {

std::optional<OpenedFile> open_beneath_in_one_step(int /*dir_fd*/, std::string_view /*relative*/) {
  return std::nullopt;
}

}  // namespace zem::platform::posix
