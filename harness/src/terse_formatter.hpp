#pragma once

#include "console_text.hpp"
#include "formatter.hpp"

namespace harness::detail {

// -q: one character per passing or ignored test, a line per failing one.
class TerseFormatter final : public Formatter {
 public:
  explicit TerseFormatter(bool use_color);

  void run_start(std::size_t test_count) override;
  void test_start(const TestDesc& /*desc*/) override {}
  void slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) override;
  void test_result(const CompletedTest& test, const RunState& state) override;
  bool run_finish(const RunState& state) override;
  void test_discovered(const TestDesc& desc) override;
  void discovery_finish(const DiscoveryCounts& /*counts*/) override {}

 private:
  void write_mark(std::string_view mark, Paint paint);
  void end_line_with_progress();

  bool use_color_;
  std::size_t total_ = 0;
  std::size_t results_written_ = 0;
  std::size_t column_ = 0;
};

}  // namespace harness::detail
