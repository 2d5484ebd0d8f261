// Runs the selected tests, each on a thread of its own named after the test,
// at most N at a time, starting them in the order given.
#pragma once

#include <chrono>
#include <span>

#include "harness/harness.hpp"
#include "test_result.hpp"

namespace harness::detail {

struct RunnerConfig {
  std::size_t threads = 1;
  bool capture = true;
  std::chrono::milliseconds slow_threshold{std::chrono::seconds(60)};
};

// Receives the events of a run, all on the thread that called run_tests.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void started(const TestDesc& desc) = 0;
  virtual void still_running(const TestDesc& desc) = 0;
  virtual void finished(const CompletedTest& test) = 0;
};

void run_tests(std::span<const TestEntry> tests, const RunnerConfig& config, RunObserver& observer);

}  // namespace harness::detail
