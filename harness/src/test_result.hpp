// The outcome of one test, as the runner hands it to the report.
#pragma once

#include <chrono>
#include <string>

#include "harness/harness.hpp"

namespace harness::detail {

enum class ResultKind {
  Ok,
  Failed,          // the test raised a failure
  FailedWithNote,  // the harness judged it failed; `note` says why
  Ignored,
};

struct TestResult {
  ResultKind kind = ResultKind::Ok;
  // Failed: the failure's message. FailedWithNote: the harness's note.
  std::string message;
};

struct CompletedTest {
  TestDesc desc;
  TestResult result;
  std::string captured;  // what the test wrote, its failure report included
  std::chrono::duration<double> exec_time{};
};

// The running totals and kept outputs that the final report is made of.
struct RunState {
  std::size_t total = 0;  // tests selected to run
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  bool show_output = false;
  std::vector<std::pair<TestDesc, std::string>> failures;      // in completion order
  std::vector<std::pair<TestDesc, std::string>> not_failures;  // passed, in completion order
  std::chrono::duration<double> exec_time{};
};

}  // namespace harness::detail
