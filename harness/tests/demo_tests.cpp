// A demo registry for the harness's own tests, which run this binary as a
// child process and check what the harness prints and returns. Tests whose
// outcome depends on timing or on the thread count stay trivial unless their
// environment variable asks for the real thing, so that a plain run always
// gives the same report.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"

namespace {

std::optional<long> env_number(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::strtol(value, nullptr, 10);
}

}  // namespace

VOR_TEST("basic::passes") {}

VOR_TEST("basic::fails_assert") {
  VOR_ASSERT(1 + 1 == 3);
}

VOR_TEST("basic::fails_assert_eq") {
  VOR_ASSERT_EQ(std::string("a\"b\\c\n\x01\xc3\xa9"), "c", "values differ");
}

VOR_TEST("basic::fails_assert_eq_plain") {
  VOR_ASSERT_EQ(2 + 2, 5);
}

VOR_TEST("basic::fails_assert_ne") {
  VOR_ASSERT_NE(7, 7);
}

VOR_TEST("basic::fails_message") {
  VOR_FAIL("boom");
}

VOR_TEST("capture::prints_and_passes") {
  harness::print_line("passing output");
}

VOR_TEST("capture::prints_and_fails") {
  harness::print_line("failing output");
  harness::write_out("no newline");
  VOR_ASSERT_MSG(false, std::string("failed after ") + "printing");
}

VOR_IGNORED_TEST("ignored::plain", "") {}

VOR_IGNORED_TEST("ignored::with_reason", "needs network") {}

VOR_SHOULD_FAIL_TEST("should_panic::panics_as_expected", "") {
  VOR_FAIL("expected");
}

VOR_SHOULD_FAIL_TEST("should_panic::does_not_panic", "") {}

VOR_SHOULD_FAIL_TEST("should_panic::wrong_message", "right words") {
  VOR_FAIL("wrong words");
}

// Outlives the slow-test threshold that main() takes from VOR_DEMO_SLOW_MS.
VOR_TEST("slow::sleeps") {
  if (const auto threshold_ms = env_number("VOR_DEMO_SLOW_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*threshold_ms * 10));
  }
}

VOR_TEST("errors::throws_runtime_error") {
  throw std::runtime_error("disk on fire");
}

VOR_TEST("errors::throws_non_exception") {
  throw 42;
}

VOR_TEST("env_lock::a_fails_holding_lock") {
  const auto lock = harness::ENV_LOCK.lock();
  // Set for the test's duration only, as the suite's environment guard does.
  const suite::ScopedEnvVar mark("VOR_DEMO_MARK", "left by the failing test");
  VOR_FAIL("failing while holding the lock");
}

VOR_TEST("env_lock::b_sees_clean_environment") {
  const auto lock = harness::ENV_LOCK.lock();
  const char* mark = std::getenv("VOR_DEMO_MARK");
  VOR_ASSERT_MSG(mark == nullptr, std::string("environment still changed: ") + mark);
}

namespace {

// Where the concurrency tests meet. With VOR_DEMO_MEET=N each of them waits
// until N of them are inside at once (a cyclic barrier), which only happens
// when N tests really run concurrently. With VOR_DEMO_ALONE set each of them
// instead watches for a second one arriving while it is inside.
class MeetingPoint {
 public:
  // Returns how many arrived in this round; N when the round completed.
  long meet(long participants, std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    const long round = round_;
    const long arrived = ++arrived_;
    if (arrived == participants) {
      ++round_;
      arrived_ = 0;
      changed_.notify_all();
      return participants;
    }
    if (changed_.wait_for(lock, patience, [&] { return round_ != round; }))
      return participants;
    --arrived_;
    return arrived;
  }

  // Returns whether another test was inside at any time during `window`.
  bool overlapped(std::chrono::milliseconds window) {
    std::unique_lock lock(mutex_);
    if (++inside_ > 1)
      overlap_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, window, [&] { return overlap_; });
    --inside_;
    return overlap_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long round_ = 0;
  long arrived_ = 0;
  long inside_ = 0;
  bool overlap_ = false;
};

MeetingPoint meeting_point;

void take_part() {
  if (const auto participants = env_number("VOR_DEMO_MEET")) {
    const long met = meeting_point.meet(*participants, std::chrono::seconds(20));
    VOR_ASSERT_MSG(met == *participants, "only " + std::to_string(met) + " of " +
                                             std::to_string(*participants) +
                                             " tests were running at once");
  }
  if (std::getenv("VOR_DEMO_ALONE") != nullptr) {
    VOR_ASSERT_MSG(!meeting_point.overlapped(std::chrono::milliseconds(500)),
                   "another test ran at the same time");
  }
}

}  // namespace

VOR_TEST("concurrency::meet_1") {
  take_part();
}
VOR_TEST("concurrency::meet_2") {
  take_part();
}
VOR_TEST("concurrency::meet_3") {
  take_part();
}
VOR_TEST("concurrency::meet_4") {
  take_part();
}

int main(int argc, char** argv) {
  harness::HarnessOptions options;
  if (const auto threshold_ms = env_number("VOR_DEMO_SLOW_MS")) {
    options.slow_threshold = std::chrono::milliseconds(*threshold_ms);
  }
  return harness::registered_main(argc, argv, options);
}
