// Starting the built zem as a child with files for its standard streams, so
// that many can run at once or be killed at any moment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace stress {

// VOR_BIN_EXE_zem, else `zem` beside this test binary. Fails the test when
// neither names a regular file.
const std::filesystem::path& zem_executable();

struct ZemRun {
  std::vector<std::string> args;  // after the program name
  std::filesystem::path home;     // VOR_HOME, CLAUDE_PLUGIN_ROOT and HOME
  std::filesystem::path stdin_path = "/dev/null";
  std::filesystem::path stdout_path = "/dev/null";
  std::filesystem::path stderr_path = "/dev/null";
};

// Starts zem with the Stop-hook environment of the suite: the home variables,
// current version 1.10.10, and none of the ZEM_* switches. Fails the test when
// the child cannot be started.
pid_t start_zem(const ZemRun& run);

// How a child ended.
struct ChildEnd {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // 0 when it exited
  std::string describe() const;
};

// Waits for `pid`. A child still running after `limit` is killed and the
// test fails: zem must always end by itself.
ChildEnd wait_child(pid_t pid, std::chrono::milliseconds limit);

// Runs zem to its end (see start_zem and wait_child).
ChildEnd run_zem(const ZemRun& run, std::chrono::milliseconds limit);

}  // namespace stress
