#pragma once

#include <string>
#include <utility>
#include <vector>

#include "formatter.hpp"

namespace harness::detail {

// --format junit: one JUnit XML document, in the flavour Jenkins reads,
// written when the run ends.
class JunitFormatter final : public Formatter {
 public:
  // `suite_name` names the document's one test suite.
  explicit JunitFormatter(std::string suite_name) : suite_name_(std::move(suite_name)) {}
  void run_start(std::size_t test_count) override;
  void test_start(const TestDesc& /*desc*/) override {}
  void slow_test(const TestDesc& /*desc*/, std::chrono::milliseconds /*threshold*/) override {}
  void test_result(const CompletedTest& test, const RunState& state) override;
  bool run_finish(const RunState& state) override;
  void test_discovered(const TestDesc& desc) override;
  void discovery_finish(const DiscoveryCounts& counts) override;

 private:
  std::string suite_name_;
  std::vector<CompletedTest> results_;
};

}  // namespace harness::detail
