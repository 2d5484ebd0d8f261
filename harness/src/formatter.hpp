// The shapes the report can take (--format); each writes to standard output.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "test_result.hpp"

namespace harness::detail {

// Counts shown at the end of --list.
struct DiscoveryCounts {
  std::size_t tests = 0;
  std::size_t ignored = 0;
};

class Formatter {
 public:
  virtual ~Formatter() = default;

  virtual void run_start(std::size_t test_count) = 0;
  virtual void test_start(const TestDesc& desc) = 0;
  virtual void slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) = 0;
  virtual void test_result(const CompletedTest& test, const RunState& state) = 0;
  // Returns whether the run succeeded.
  virtual bool run_finish(const RunState& state) = 0;

  virtual void discovery_start() {}
  virtual void test_discovered(const TestDesc& desc) = 0;
  virtual void discovery_finish(const DiscoveryCounts& counts) = 0;
};

struct FormatterConfig {
  OutputFormat format = OutputFormat::Pretty;
  bool use_color = false;
  bool multithreaded = false;
  // The test binary's own name: reports merged from several binaries tell
  // them apart by it.
  std::string suite_name = "test";
};

std::unique_ptr<Formatter> make_formatter(const FormatterConfig& config);

}  // namespace harness::detail
