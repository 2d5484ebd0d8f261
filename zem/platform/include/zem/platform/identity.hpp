// Who a run acts as. A run with more privilege than the home's owner (root,
// the host under sudo with HOME kept) becomes that owner before it touches
// the home, so that the kernel keeps it inside what that user may write.
#pragma once

#include <filesystem>

namespace zem::platform {

// Where this process runs as root: names the owner of `configured_home` (an
// absolute path, its links not yet followed) from what users control, that is
// the home as written without following its last link (its parent when it
// does not exist yet) and every directory above it, and takes that user's
// identity for good (supplementary groups dropped, then group and user, real,
// effective and saved). Entries of root's own are root's choice and name
// nobody. Nothing to do where nobody but root owns them, and for a process
// that is not root (one geteuid call): it already has no more rights than its
// user, and the home lock refuses a home that is not its own. Throws Error
// when entries of more than one user lead to the home, or the identity
// cannot be taken. Windows has no such step (see zem/README.md).
void act_as_home_owner(const std::filesystem::path& configured_home);

}  // namespace zem::platform
