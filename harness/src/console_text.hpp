// Pieces of the human-readable report shared by the pretty and terse formats,
// worded as Rust's libtest words them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formatter.hpp"
#include "test_result.hpp"

namespace harness::detail {

enum class Paint { Green, Red, Yellow };

// `word` in colour when `use_color`, plain otherwise.
std::string painted(std::string_view word, Paint paint, bool use_color);

// "\nrunning N tests\n"
std::string run_start_text(std::size_t test_count);

// "test NAME has been running for over 60 seconds\n"
std::string slow_test_text(const TestDesc& desc, std::chrono::milliseconds threshold);

// " - should panic" and the like, or empty for an ordinary test.
std::string_view test_mode(const TestDesc& desc);

// The "failures:" or "successes:" block: each non-empty output under its
// "---- NAME stdout ----" heading, then the sorted list of names.
std::string results_block(const std::vector<std::pair<TestDesc, std::string>>& tests,
                          std::string_view title);

// The outputs of passing tests (with --show-output), the failures, and the
// "test result: " summary line.
std::string run_finish_text(const RunState& state, bool use_color);

// "NAME: test\n", one line of --list.
std::string discovered_text(const TestDesc& desc);

// "\nN tests, 0 benchmarks\n" (no leading blank line when nothing was listed).
std::string discovery_counts_text(const DiscoveryCounts& counts);

}  // namespace harness::detail
