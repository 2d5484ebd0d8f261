// The tests' other process for zem's lock, on every system: takes the lock
// on the home given first, then creates the file given second to say so, and
// keeps the lock until it is killed. Exit 1 when the lock is held elsewhere,
// 2 for a wrong command line.
#include <chrono>
#include <thread>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/home_lock.hpp"
#include "zem/platform/process.hpp"

int main(int argc, char** argv) {
  namespace platform = zem::platform;
  platform::prepare_process();
  const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
  if (arguments.size() != 3) {
    platform::write_standard_error("usage: zem_lock_holder HOME READY_FILE\n");
    return 2;
  }
  try {
    const std::optional<platform::HomeLock> lock =
        platform::HomeLock::try_lock(platform::path_from_utf8(arguments[1]));
    if (!lock) {
      platform::write_standard_error("zem_lock_holder: the lock is held elsewhere\n");
      return 1;
    }
    platform::create_new_file(platform::path_from_utf8(arguments[2]));
    while (true) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  } catch (const zem::Error& error) {
    platform::write_standard_error(std::string("zem_lock_holder: ") + error.what() + "\n");
    return 1;
  }
}
