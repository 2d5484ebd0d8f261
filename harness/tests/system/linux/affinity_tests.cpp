// The default thread count under a CPU affinity that taskset sets: both are
// Linux's.
#include "demo_runs.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"

namespace {

VOR_TEST("running::default_thread_count_follows_the_cpus_this_process_may_use") {
  // hardware_concurrency() would count every online CPU; on one allowed CPU
  // the tests must run one at a time.
  const suite::CliOutput output =
      suite::run_or_fail(harness_tests::demo_command({"concurrency"}, {{"VOR_DEMO_ALONE", "1"}},
                                                     {"taskset", "--cpu-list", "0"}),
                         "taskset harness_demo");
  const harness_tests::DemoRun run =
      harness_tests::demo_run(output.status, output.stdout_bytes, output.stderr_bytes);
  VOR_ASSERT_EQ(run.exit_code, 0, harness_tests::describe(run));
}

}  // namespace
