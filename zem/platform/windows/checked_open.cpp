#include "zem/platform/checked_open.hpp"

namespace zem::platform {

// SQLite's Windows layer opens files with CreateFileW and has no open call to
// replace; zem hands it names only in perches it has opened itself, and
// Windows has no FIFOs to swap in at a journal.
OpenCall checked_open_for_sqlite() noexcept {
  return nullptr;
}

}  // namespace zem::platform
