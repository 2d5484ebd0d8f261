/*
 * Runs one test function and turns whatever escapes it into a verdict. call reduces an exception
 * to a message and a position, invoke_test times that call and reports anything raised, and judge
 * weighs the same value against the test's should-fail setting. The report is therefore written
 * even when the raise was expected and the test passes.
 */
#include "test_invocation.hpp"

#include <optional>

#include "console.hpp"
#include "harness/assert.hpp"
#include "platform.hpp"

namespace harness::detail {
namespace {

// What escaped the test function.
struct Raised {
  std::string message;
  SourcePos where;
};

std::string position_text(std::string_view file, std::uint32_t line, std::uint32_t column) {
  return std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

SourcePos declaration_of(const TestDesc& desc) {
  return SourcePos{std::string(desc.source_file), desc.start_line, desc.start_col};
}

std::optional<Raised> call(const TestEntry& test) {
  // Exceptions other than Failure carry no position: they are reported at
  // the test's declaration.
  try {
    test.fn();
    return std::nullopt;
  } catch (const Failure& failure) {
    return Raised{failure.message(), failure.where()};
  } catch (const std::exception& error) {
    return Raised{error.what(), declaration_of(test.desc)};
  } catch (...) {
    return Raised{"test threw an exception that is not a std::exception",
                  declaration_of(test.desc)};
  }
}

// The report of a failure, as a Rust panic reads.
std::string failure_report(const TestDesc& desc, const Raised& raised) {
  // The name is the test's but the id is the calling thread's, so this has to run on the thread
  // that ran the test.
  return "\nthread '" + std::string(desc.name) + "' (" +
         std::to_string(platform::current_thread_id()) + ") panicked at " +
         position_text(raised.where.file, raised.where.line, raised.where.column) + ":\n" +
         raised.message + "\n";
}

TestResult judge(const TestDesc& desc, const std::optional<Raised>& raised) {
  switch (desc.should_fail) {
    case ShouldFail::No:
      if (raised)
        return {ResultKind::Failed, raised->message};
      return {ResultKind::Ok, {}};
    case ShouldFail::Yes:
    case ShouldFail::YesWithMessage:
      break;
  }
  if (!raised) {
    return {ResultKind::FailedWithNote,
            "test did not panic as expected at " +
                position_text(desc.source_file, desc.start_line, desc.start_col)};
  }
  // ShouldFail::Yes accepts any message. Otherwise a plain substring is enough: expecting "out of
  // range" accepts "index 7 out of range".
  if (desc.should_fail == ShouldFail::Yes ||
      raised->message.find(desc.expected_message) != std::string::npos) {
    return {ResultKind::Ok, {}};
  }
  return {
      ResultKind::FailedWithNote,
      "panic did not contain expected string\n      panic message: " + debug_repr(raised->message) +
          "\n expected substring: " + debug_repr(desc.expected_message)};
}

}  // namespace

CompletedTest invoke_test(const TestEntry& test, bool capture) {
  CompletedTest completed{test.desc, {}, {}, {}};
  const auto start = std::chrono::steady_clock::now();
  std::optional<Raised> raised;
  {
    // Optional, so that capturing can be switched off while the scope still spans the call. It is
    // destroyed with this block, before the report is appended to the same string below.
    std::optional<CaptureScope> scope;
    if (capture)
      scope.emplace(completed.captured);
    raised = call(test);
  }
  // Taken before the report is built, so the time covers the test and not its reporting.
  completed.exec_time = std::chrono::steady_clock::now() - start;
  if (raised) {
    const std::string report = failure_report(test.desc, *raised);
    if (capture) {
      completed.captured += report;
    } else {
      write_stderr(report);
    }
  }
  completed.result = judge(test.desc, raised);
  return completed;
}

}  // namespace harness::detail
