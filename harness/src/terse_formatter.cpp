#include "terse_formatter.hpp"

#include "console.hpp"
#include "console_text.hpp"

namespace harness::detail {
namespace {
// A line of marks is closed with a progress count after this many, so that
// line-buffered readers see progress.
constexpr std::size_t kMarksPerLine = 88;
}  // namespace

TerseFormatter::TerseFormatter(bool use_color) : use_color_(use_color) {}

void TerseFormatter::run_start(std::size_t test_count) {
  total_ = test_count;
  write_stdout(run_start_text(test_count));
}

void TerseFormatter::slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) {
  if (column_ > 0)
    end_line_with_progress();
  write_stdout(slow_test_text(desc, threshold));
}

void TerseFormatter::test_result(const CompletedTest& test, const RunState& /*state*/) {
  switch (test.result.kind) {
    case ResultKind::Ok:
      write_mark(".", Paint::Green);
      break;
    case ResultKind::Ignored:
      write_mark("i", Paint::Yellow);
      break;
    case ResultKind::Failed:
    case ResultKind::FailedWithNote:
      // Failures get a line of their own, so their names show while running.
      if (column_ > 0)
        end_line_with_progress();
      write_stdout(std::string(test.desc.name) + " --- " +
                   painted("FAILED", Paint::Red, use_color_) + "\n");
      ++results_written_;
      break;
  }
}

void TerseFormatter::write_mark(std::string_view mark, Paint paint) {
  write_stdout(painted(mark, paint, use_color_));
  ++results_written_;
  if (++column_ == kMarksPerLine)
    end_line_with_progress();
}

void TerseFormatter::end_line_with_progress() {
  write_stdout(" " + std::to_string(results_written_) + "/" + std::to_string(total_) + "\n");
  column_ = 0;
}

bool TerseFormatter::run_finish(const RunState& state) {
  write_stdout(run_finish_text(state, use_color_));
  return state.failed == 0;
}

void TerseFormatter::test_discovered(const TestDesc& desc) {
  write_stdout(discovered_text(desc));
}

}  // namespace harness::detail
