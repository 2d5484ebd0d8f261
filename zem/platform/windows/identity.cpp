#include "zem/platform/identity.hpp"

namespace zem::platform {

// An elevated run on Windows is still its user's own token, and another
// user's run has its own profile: there is no root acting in a user's home,
// and the home's access list (ensure_directory) lets no other user in.
void act_as_home_owner(const std::filesystem::path& /*configured_home*/) {}

}  // namespace zem::platform
