/*
 * Writes one report line per test and carries one piece of state between calls: whether a test's
 * name already stands on an unfinished line. test_start sets it in single-threaded runs, slow_test
 * and test_result clear it, and test_result writes the name again whenever it is not set.
 */
#pragma once

#include <string>

#include "formatter.hpp"

namespace harness::detail {

class PrettyFormatter final : public Formatter {
 public:
  PrettyFormatter(bool use_color, bool multithreaded);

  void run_start(std::size_t test_count) override;
  void test_start(const TestDesc& desc) override;
  void slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) override;
  void test_result(const CompletedTest& test, const RunState& state) override;
  bool run_finish(const RunState& state) override;
  void test_discovered(const TestDesc& desc) override;
  void discovery_finish(const DiscoveryCounts& counts) override;

 private:
  static std::string name_text(const TestDesc& desc);

  bool use_color_;
  bool multithreaded_;
  bool name_pending_ = false;  // "test NAME ... " written, result not yet
};

}  // namespace harness::detail
