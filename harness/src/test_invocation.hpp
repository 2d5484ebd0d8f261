// Running one test body on the calling thread and judging its outcome.
#pragma once

#include "harness/harness.hpp"
#include "test_result.hpp"

namespace harness::detail {

// Calls the test's function (unless it is not meant to run), catching every
// exception. The failure report goes to the test's captured output when
// `capture`, to standard error otherwise. Never throws for the test's sake.
CompletedTest invoke_test(const TestEntry& test, bool capture);

}  // namespace harness::detail
