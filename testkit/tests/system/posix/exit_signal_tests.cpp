// A child ended by a signal (POSIX only: Windows has none).
#include <optional>

#include "cli_command.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "test_support.hpp"

namespace {

VOR_TEST("exit_statuses_keep_the_signal") {
  auto lock = harness::ENV_LOCK.lock();
  const std::pair<const char*, const char*> cases[] = {
      {"signal:9", "signal: 9 (SIGKILL)"},
      {"signal:15", "signal: 15 (SIGTERM)"},
  };
  for (const auto& [steps, diagnostic] : cases) {
    // Being ended by a signal is a result here, not a failure to run, so the status comes back for
    // checking.
    const suite::ExitStatus status =
        suite::run_or_fail(testkit_tests::frame_child(steps), "stand-in subprocess").status;
    // A process ended by a signal has no exit code. The code must therefore be empty, not a number
    // such as 137.
    VOR_ASSERT_EQ(status.code(), std::optional<int>(), steps);
    VOR_ASSERT(!status.success());
    VOR_ASSERT_EQ(status.diagnostic(), diagnostic, steps);
  }
}

}  // namespace
