// POSIX has no call that names the running executable; systems without a
// source of their own here need CLAUDE_PLUGIN_ROOT.
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem::platform {

std::filesystem::path executable_path() {
  throw Error("this system offers no portable way to name the running executable");
}

}  // namespace zem::platform
