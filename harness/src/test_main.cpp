// The harness's entry: command line, then listing or running, then the exit
// status libtest uses (0 when all selected tests passed, 101 otherwise).
#include <filesystem>
#include <string>
#include <vector>

#include "cli.hpp"
#include "console.hpp"
#include "formatter.hpp"
#include "harness/harness.hpp"
#include "platform.hpp"
#include "selection.hpp"
#include "test_runner.hpp"

namespace harness {
namespace detail {
namespace {

constexpr int kExitSuccess = 0;
// Also the status for a bad command line and for a failed write to standard output.
constexpr int kExitFailure = 101;

// The binary's file name without its directory and extension ("zem_tests"
// for build/bin/zem_tests or zem_tests.exe).
std::string program_name(int argc, char** argv) {
  if (argc == 0 || argv[0] == nullptr) {
    return "test";
  }
  // Just the last extension goes: "a.b.exe" becomes "a.b".
  const std::string name = std::filesystem::path(argv[0]).stem().string();
  return name.empty() ? "test" : name;
}

// Feeds the runner's events to the formatter and keeps the totals.
class ConsoleRun final : public RunObserver {
 public:
  // Both objects are held by reference and must outlive the run.
  ConsoleRun(Formatter& formatter, RunState& state) : formatter_(formatter), state_(state) {}

  // Sets the figure quoted in slow-test messages; the runner gets its own copy through
  // RunnerConfig. Call it before the run, as the field starts at zero.
  void set_slow_threshold(std::chrono::milliseconds threshold) { threshold_ = threshold; }

  void started(const TestDesc& desc) override { formatter_.test_start(desc); }
  void still_running(const TestDesc& desc) override { formatter_.slow_test(desc, threshold_); }

  void finished(const CompletedTest& test) override {
    // The formatter is called before the totals change, so the state it sees does not yet count
    // this test. The totals are updated without a lock here, so calls must not overlap.
    formatter_.test_result(test, state_);
    switch (test.result.kind) {
      case ResultKind::Ok:
        ++state_.passed;
        state_.not_failures.emplace_back(test.desc, test.captured);
        break;
      case ResultKind::Failed:
        ++state_.failed;
        state_.failures.emplace_back(test.desc, test.captured);
        break;
      case ResultKind::FailedWithNote:
        ++state_.failed;
        // The note is appended to the captured text so that it appears with the test's output in
        // the failures block.
        state_.failures.emplace_back(test.desc, test.captured + "note: " + test.result.message);
        break;
      case ResultKind::Ignored:
        ++state_.ignored;
        break;
    }
  }

 private:
  Formatter& formatter_;
  RunState& state_;
  std::chrono::milliseconds threshold_{};
};

bool use_color(const CliOptions& options) {
  // An explicit choice wins over everything, --no-capture included. The terminal is asked last
  // because on Windows that query may also change the console's mode.
  switch (options.color) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      break;
  }
  // Output let through at once would be mixed into coloured lines.
  return !options.no_capture && platform::stdout_shows_colour();
}

void list_tests(std::span<const TestEntry> selected, Formatter& formatter) {
  DiscoveryCounts counts;
  formatter.discovery_start();
  for (const TestEntry& test : selected) {
    ++counts.tests;
    // Counts the marks left after selection: --ignored and --include-ignored clear them, so the
    // count is then zero.
    if (test.desc.ignore)
      ++counts.ignored;
    formatter.test_discovered(test.desc);
  }
  formatter.discovery_finish(counts);
}

bool run_selected(std::span<const TestEntry> selected, std::size_t filtered_out,
                  const CliOptions& options, const HarnessOptions& harness_options,
                  Formatter& formatter) {
  RunState state;
  // The totals known up front are set here; ConsoleRun adds the passed, failed and ignored counts
  // as tests finish.
  state.total = selected.size();
  state.filtered_out = filtered_out;
  state.show_output = options.show_output;

  const std::size_t threads = resolve_thread_count(options);
  ConsoleRun console(formatter, state);
  console.set_slow_threshold(harness_options.slow_threshold);

  const auto start = std::chrono::steady_clock::now();
  formatter.run_start(selected.size());
  run_tests(selected, RunnerConfig{threads, !options.no_capture, harness_options.slow_threshold},
            console);
  // Must be set before run_finish, which receives the finished state. The steady clock keeps the
  // figure right if the system time is changed during the run.
  state.exec_time = std::chrono::steady_clock::now() - start;
  return formatter.run_finish(state);
}

int run_main(std::span<const TestEntry> tests, int argc, char** argv,
             const HarnessOptions& harness_options) {
  // Skips the program name, and yields an empty list when argc is 0. The views point into argv.
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CliOptions options = parse_command_line(args);
  if (options.help) {
    write_stdout(usage_text(argc > 0 ? argv[0] : "test"));
    return kExitSuccess;
  }
  if (options.deprecated_nocapture) {
    write_stderr("warning: option `--nocapture` is deprecated in favor of `--no-capture`\n");
  }

  // Sorted here as well, so that a caller's order never changes the run's.
  const std::vector<TestEntry> selected = select_tests(sorted_by_name(tests), options);
  // Listing short-circuits the thread lookup, so an invalid VOR_TEST_THREADS does not stop --list.
  // For a run, the error is thrown here, before the report starts. With one thread `multithreaded`
  // is false, and the pretty format prints each name before its test runs.
  const FormatterConfig config{options.format, use_color(options),
                               !options.list && resolve_thread_count(options) > 1,
                               program_name(argc, argv)};
  const auto formatter = make_formatter(config);

  bool success = true;
  if (options.list) {
    list_tests(selected, *formatter);
  } else {
    // The difference is the filtered-out count: 10 tests with 3 selected give 7.
    success = run_selected(selected, tests.size() - selected.size(), options, harness_options,
                           *formatter);
  }
  // Write errors are remembered by the console code rather than thrown, so they are checked once
  // all output is done. A report that could not be written fails the process even if each test
  // passed.
  if (const std::string error = stdout_error(); !error.empty()) {
    write_stderr("error: failed to write to standard output: " + error + "\n");
    return kExitFailure;
  }
  return success ? kExitSuccess : kExitFailure;
}

}  // namespace
}  // namespace detail

int test_main(std::span<const TestEntry> tests, int argc, char** argv,
              const HarnessOptions& options) {
  // Has to come before any output, so that a closed pipe shows up as a write error and, on
  // Windows, line feeds go out unchanged.
  detail::platform::prepare_process();
  try {
    // CliError derives from std::runtime_error, so its handler must stay first; otherwise a usage
    // mistake would be reported as a harness error. Both handlers fall through to the failure
    // status.
    return detail::run_main(tests, argc, argv, options);
  } catch (const detail::CliError& error) {
    detail::write_stderr("error: " + std::string(error.what()) + "\n");
  } catch (const std::exception& error) {
    detail::write_stderr("error: test harness: " + std::string(error.what()) + "\n");
  }
  return detail::kExitFailure;
}

}  // namespace harness
