#pragma once

#include "formatter.hpp"

namespace harness::detail {

// --format json: one JSON object per line and event, as libtest's unstable
// json format writes them.
class JsonFormatter final : public Formatter {
 public:
  void run_start(std::size_t test_count) override;
  void test_start(const TestDesc& desc) override;
  void slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) override;
  void test_result(const CompletedTest& test, const RunState& state) override;
  bool run_finish(const RunState& state) override;
  void discovery_start() override;
  void test_discovered(const TestDesc& desc) override;
  void discovery_finish(const DiscoveryCounts& counts) override;
};

}  // namespace harness::detail
