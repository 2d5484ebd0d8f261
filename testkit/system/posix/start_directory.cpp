// Without a chdir action, /bin/sh changes directory and executes the program,
// which so keeps the process the caller started.
#include "child_start.hpp"

namespace suite {

int start_in_directory(const std::filesystem::path& dir, posix_spawn_file_actions_t& /*actions*/,
                       std::vector<std::string>& argv) {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "cd -- \"$0\" && exec \"$@\"", dir.string()});
  return 0;
}

}  // namespace suite
