// The default report: one "test NAME ... ok" line per test.
#include "pretty_formatter.hpp"

#include "console.hpp"
#include "console_text.hpp"

namespace harness::detail {

PrettyFormatter::PrettyFormatter(bool use_color, bool multithreaded)
    : use_color_(use_color), multithreaded_(multithreaded) {}

void PrettyFormatter::run_start(std::size_t test_count) {
  write_stdout(run_start_text(test_count));
}

void PrettyFormatter::test_start(const TestDesc& desc) {
  // Run one at a time, the name goes out first so that a hanging test is
  // visible; concurrent runs print it with the result to keep lines whole.
  if (!multithreaded_) {
    write_stdout(name_text(desc));
    name_pending_ = true;
  }
}

void PrettyFormatter::slow_test(const TestDesc& desc, std::chrono::milliseconds threshold) {
  std::string text = slow_test_text(desc, threshold);
  if (name_pending_) {
    // Finish the dangling "test NAME ... " line; the result repeats the name.
    text = "\n" + text;
    name_pending_ = false;
  }
  write_stdout(text);
}

void PrettyFormatter::test_result(const CompletedTest& test, const RunState& /*state*/) {
  std::string text = name_pending_ ? "" : name_text(test.desc);
  name_pending_ = false;
  switch (test.result.kind) {
    case ResultKind::Ok:
      text += painted("ok", Paint::Green, use_color_);
      break;
    case ResultKind::Failed:
    case ResultKind::FailedWithNote:
      text += painted("FAILED", Paint::Red, use_color_);
      break;
    case ResultKind::Ignored:
      text +=
          painted(test.desc.ignore_message ? "ignored, " + std::string(*test.desc.ignore_message)
                                           : std::string("ignored"),
                  Paint::Yellow, use_color_);
      break;
  }
  write_stdout(text + "\n");
}

bool PrettyFormatter::run_finish(const RunState& state) {
  write_stdout(run_finish_text(state, use_color_));
  return state.failed == 0;
}

void PrettyFormatter::test_discovered(const TestDesc& desc) {
  write_stdout(discovered_text(desc));
}

void PrettyFormatter::discovery_finish(const DiscoveryCounts& counts) {
  write_stdout(discovery_counts_text(counts));
}

std::string PrettyFormatter::name_text(const TestDesc& desc) {
  return "test " + std::string(desc.name) + std::string(test_mode(desc)) + " ... ";
}

}  // namespace harness::detail
