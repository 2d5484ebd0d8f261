// A small libtest-style test harness: a registry of tests, a command line with
// name filters and options, concurrent runs on named threads, per-test output
// capture, a report, and the exit status 0 (all passed) or 101.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace harness {

enum class TestKind : std::uint8_t { Unknown, Unit, Integration };

// Whether a test is expected to fail, and optionally with which message.
enum class ShouldFail : std::uint8_t { No, Yes, YesWithMessage };

// Everything the harness knows about one test besides its function.
struct TestDesc {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_col = 0;
  ShouldFail should_fail = ShouldFail::No;
  std::string_view expected_message;  // substring of the failure, for YesWithMessage
  TestKind kind = TestKind::Unknown;
};

using TestFn = void (*)();

struct TestEntry {
  TestDesc desc;
  TestFn fn = nullptr;
};

// Returns the entries sorted by name in ascending byte order.
std::vector<TestEntry> sorted_by_name(std::span<const TestEntry> entries);

// Knobs that only the harness's own tests change.
struct HarnessOptions {
  // A test still running after this long gets one warning line.
  std::chrono::milliseconds slow_threshold{std::chrono::seconds(60)};
};

// Parses the command line, selects and runs the tests, prints the report and
// returns the process exit status (0 or 101). Tests start in name order
// whatever the order of `tests`.
int test_main(std::span<const TestEntry> tests, int argc, char** argv,
              const HarnessOptions& options = {});

}  // namespace harness
