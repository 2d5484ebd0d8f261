// Which tests a command line selects, and in which order they run.
#pragma once

#include <span>
#include <vector>

#include "cli.hpp"
#include "harness/harness.hpp"

namespace harness::detail {

// Applies the name filters, --skip and the ignored-test mode to `tests`
// (already sorted by name) and returns the selection in the same order.
// Under --ignored and --include-ignored the selected tests lose their ignore
// mark, so that they run.
std::vector<TestEntry> select_tests(std::span<const TestEntry> tests, const CliOptions& options);

}  // namespace harness::detail
