/*
 * Builds pieces of the readable report as strings and leaves the writing to the callers.
 * run_finish_text assembles the closing part from results_block and painted, while the other
 * functions each give one self-contained piece. Nothing is kept between calls; the counts and
 * outputs come from the RunState or DiscoveryCounts passed in.
 */
#include "console_text.hpp"

#include <algorithm>
#include <cstdio>

namespace harness::detail {

std::string painted(std::string_view word, Paint paint, bool use_color) {
  if (!use_color)
    return std::string(word);
  const char* start = paint == Paint::Green ? "\x1b[32m"
                      : paint == Paint::Red ? "\x1b[31m"
                                            : "\x1b[33m";
  // The reset is xterm's sgr0, the sequence libtest sends on such terminals.
  return start + std::string(word) + "\x1b(B\x1b[m";
}

std::string run_start_text(std::size_t test_count) {
  return "\nrunning " + std::to_string(test_count) + (test_count == 1 ? " test\n" : " tests\n");
}

std::string slow_test_text(const TestDesc& desc, std::chrono::milliseconds threshold) {
  std::string span;
  // Whole seconds are shown as seconds, anything else as milliseconds: 60000 gives "60 seconds",
  // 1000 gives "1 second" and 1500 gives "1500 milliseconds".
  if (threshold.count() % 1000 == 0) {
    const auto seconds = threshold.count() / 1000;
    span = std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  } else {
    span = std::to_string(threshold.count()) + " milliseconds";
  }
  return "test " + std::string(desc.name) + " has been running for over " + span + "\n";
}

std::string_view test_mode(const TestDesc& desc) {
  if (desc.should_fail != ShouldFail::No)
    return " - should panic";
  return "";
}

std::string results_block(const std::vector<std::pair<TestDesc, std::string>>& tests,
                          std::string_view title) {
  const std::string heading = "\n" + std::string(title) + ":\n";
  std::string outputs;
  // Views into the descriptions held by tests, which outlives this call. Sorting them reorders the
  // name list only; the outputs above it keep the order of tests.
  std::vector<std::string_view> names;
  for (const auto& [desc, captured] : tests) {
    names.push_back(desc.name);
    if (captured.empty())
      continue;
    outputs += "---- " + std::string(desc.name) + " stdout ----\n" + captured + "\n";
  }
  std::string text = heading;
  if (!outputs.empty())
    text += "\n" + outputs;
  // The heading appears a second time, above the names, even when no test had any output.
  text += heading;
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names)
    text += "    " + std::string(name) + "\n";
  return text;
}

std::string run_finish_text(const RunState& state, bool use_color) {
  std::string text;
  // With show_output this block is printed even if no test passed, leaving just its headings. The
  // failures block is left out when empty.
  if (state.show_output)
    text += results_block(state.not_failures, "successes");
  const bool success = state.failed == 0;
  if (!success && !state.failures.empty())
    text += results_block(state.failures, "failures");
  text += "\ntest result: ";
  text +=
      success ? painted("ok", Paint::Green, use_color) : painted("FAILED", Paint::Red, use_color);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2fs", state.exec_time.count());
  text += ". " + std::to_string(state.passed) + " passed; " + std::to_string(state.failed) +
          " failed; " + std::to_string(state.ignored) + " ignored; 0 measured; " +
          std::to_string(state.filtered_out) + " filtered out; finished in " + seconds + "\n\n";
  return text;
}

std::string discovered_text(const TestDesc& desc) {
  return std::string(desc.name) + ": test\n";
}

std::string discovery_counts_text(const DiscoveryCounts& counts) {
  // One test gives a blank line and then "1 test, 0 benchmarks"; none gives "0 tests, 0
  // benchmarks" with no blank line.
  std::string text = counts.tests == 0 ? "" : "\n";
  text += counts.tests == 1 ? "1 test" : std::to_string(counts.tests) + " tests";
  text += ", 0 benchmarks\n";
  return text;
}

}  // namespace harness::detail
