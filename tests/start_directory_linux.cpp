// glibc has the chdir action (as do the BSDs and macOS, all under "_np").
#include "start_directory.hpp"

namespace suite {

int start_in_directory(const std::filesystem::path& dir, posix_spawn_file_actions_t& actions,
                       std::vector<std::string>& /*argv*/) {
  return ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
}

}  // namespace suite
