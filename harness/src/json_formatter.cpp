/*
 * Writes each event of a run or listing as one JSON object on a line of its own. The methods
 * assemble the object by hand, pass text from tests through quoted so that it cannot break the
 * syntax, and send the result through write_line. Nothing is remembered between events, so totals
 * come from the RunState or DiscoveryCounts given.
 */
#include "json_formatter.hpp"

#include <charconv>
#include <cstdio>

#include "console.hpp"

namespace harness::detail {
namespace {

// A JSON string literal, quotes included.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          // Holds the six characters of the escape and the terminating null.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Seconds as the shortest decimal that reads back the same, never in
// exponent form.
std::string seconds_text(std::chrono::duration<double> duration) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, duration.count(), std::chars_format::fixed);
  // to_chars writes no terminating null, so the end pointer sets the length. A duration of 0.00001
  // gives "0.00001" and not "1e-05".
  return std::string(buffer, result.ptr);
}

void write_line(const std::string& object) {
  // The newline joins the object before the write, so both go out in one call and another thread's
  // line cannot fall between them. Line feeds inside values are already escaped by quoted.
  write_stdout(object + "\n");
}

}  // namespace

void JsonFormatter::run_start(std::size_t test_count) {
  write_line(R"({ "type": "suite", "event": "started", "test_count": )" +
             std::to_string(test_count) + " }");
}

void JsonFormatter::test_start(const TestDesc& desc) {
  write_line(R"({ "type": "test", "event": "started", "name": )" + quoted(desc.name) + " }");
}

// The event carries the test's name only; the threshold is not reported.
void JsonFormatter::slow_test(const TestDesc& desc, std::chrono::milliseconds /*threshold*/) {
  write_line(R"({ "type": "test", "event": "timeout", "name": )" + quoted(desc.name) + " }");
}

void JsonFormatter::test_result(const CompletedTest& test, const RunState& state) {
  std::string event;
  // Optional trailing field, complete with its leading comma, so that it can be appended as it is
  // or stay empty.
  std::string extra;
  switch (test.result.kind) {
    case ResultKind::Ok:
      event = "ok";
      break;
    case ResultKind::Failed:
      event = "failed";
      break;
    case ResultKind::FailedWithNote:
      event = "failed";
      extra = R"(, "message": )" + quoted(test.result.message);
      break;
    case ResultKind::Ignored:
      event = "ignored";
      // An ignored test without a reason gets no message field at all, unlike in test_discovered,
      // where a missing reason is written as an empty string.
      if (test.desc.ignore_message)
        extra = R"(, "message": )" + quoted(*test.desc.ignore_message);
      break;
  }
  std::string line =
      R"({ "type": "test", "name": )" + quoted(test.desc.name) + R"(, "event": ")" + event + "\"";
  // Failures show their output regardless of show_output; other results need that option. Empty
  // output leaves the field out.
  const bool shows_output = state.show_output || test.result.kind == ResultKind::Failed ||
                            test.result.kind == ResultKind::FailedWithNote;
  if (shows_output && !test.captured.empty())
    line += R"(, "stdout": )" + quoted(test.captured);
  write_line(line + extra + " }");
}

bool JsonFormatter::run_finish(const RunState& state) {
  // Only failures decide the outcome, so a run with no tests or only ignored ones counts as a
  // success.
  const bool success = state.failed == 0;
  write_line(R"({ "type": "suite", "event": ")" + std::string(success ? "ok" : "failed") +
             R"(", "passed": )" + std::to_string(state.passed) + R"(, "failed": )" +
             std::to_string(state.failed) + R"(, "ignored": )" + std::to_string(state.ignored) +
             R"(, "measured": 0, "filtered_out": )" + std::to_string(state.filtered_out) +
             R"(, "exec_time": )" + seconds_text(state.exec_time) + " }");
  return success;
}

void JsonFormatter::discovery_start() {
  write_line(R"({ "type": "suite", "event": "discovery" })");
}

void JsonFormatter::test_discovered(const TestDesc& desc) {
  write_line(R"({ "type": "test", "event": "discovered", "name": )" + quoted(desc.name) +
             R"(, "ignore": )" + (desc.ignore ? "true" : "false") + R"(, "ignore_message": )" +
             quoted(desc.ignore_message.value_or("")) + R"(, "source_path": )" +
             quoted(desc.source_file) + R"(, "start_line": )" + std::to_string(desc.start_line) +
             R"(, "start_col": )" + std::to_string(desc.start_col) + R"(, "end_line": )" +
             std::to_string(desc.end_line) + R"(, "end_col": )" + std::to_string(desc.end_col) +
             " }");
}

// The total repeats the number of tests because the benchmark count is fixed at zero.
void JsonFormatter::discovery_finish(const DiscoveryCounts& counts) {
  write_line(R"({ "type": "suite", "event": "completed", "tests": )" +
             std::to_string(counts.tests) + R"(, "benchmarks": 0, "total": )" +
             std::to_string(counts.tests) + R"(, "ignored": )" + std::to_string(counts.ignored) +
             " }");
}

}  // namespace harness::detail
