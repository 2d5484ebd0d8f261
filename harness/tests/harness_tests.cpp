// The harness's own tests. Most run the demo registry (harness_demo) as a
// child process and check its standard output, standard error and exit
// status against what Rust's libtest prints for the same arguments.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "available_parallelism.hpp"
#include "child_process.hpp"
#include "cli_command.hpp"
#include "demo_runs.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "harness/source_location.hpp"
#include "host_system.hpp"
#include "stream_pump.hpp"

namespace {

using harness_tests::demo;
using harness_tests::demo_command;
using harness_tests::demo_run;
using harness_tests::DemoRun;
using harness_tests::describe;
using harness_tests::EnvEdits;

// Every pattern is compiled once, before main: libstdc++ compiles a pattern
// through a character cache it fills without a lock, which ThreadSanitizer
// reports when tests compile patterns side by side.
const std::regex THREAD_ID(R"(' \(\d+\) panicked)");
// The directory in front of the file name is left alone, so expected texts still check that a
// position reads harness/tests/demo_tests.cpp.
const std::regex DEMO_POSITION(R"(demo_tests\.cpp:\d+:\d+)");
const std::regex ELAPSED(R"(finished in \d+\.\d\ds)");
// Group 1 is the bare test name, with " - should panic" kept out of it so that lookups work by
// name alone; group 2 is the rest of the line, as in "ignored, needs network". The closing "test
// result: ..." line has no " ... " after its second word and so does not match.
const std::regex RESULT_LINE(R"(^test (\S+)(?: - should panic)? \.\.\. (.*)$)");
const std::regex JSON_EXEC_TIME(R"("exec_time": [0-9.]+)");
// The match starts at the underscore and takes the key's closing quote with it, so "start_line":
// 40 becomes "start_N once replaced. The expected listing is written with those unbalanced quotes
// on purpose.
const std::regex JSON_POSITION(R"(_line": \d+|_col": \d+)");
const std::regex JUNIT_TIME(R"(time="[0-9.]+")");

// Replaces what changes from run to run: thread ids, line and column
// numbers in the demo's source, and the elapsed time.
std::string normalised(const std::string& text) {
  // The three substitutions touch separate pieces of text, so their order does not matter. The
  // first pattern includes the quote before the id and the word after it, which keeps other
  // bracketed numbers in a test's output unchanged.
  std::string out = std::regex_replace(text, THREAD_ID, "' (TID) panicked");
  out = std::regex_replace(out, DEMO_POSITION, "demo_tests.cpp:L:C");
  return std::regex_replace(out, ELAPSED, "finished in T");
}

// "test NAME ... RESULT" lines of a pretty report, by name.
std::map<std::string, std::string> results_of(const std::string& out) {
  // A name that appears twice keeps its last result. That matters for a slow test run serially:
  // its first line ends at "... " with an empty result, and the line printed after the warning
  // overwrites it.
  std::map<std::string, std::string> results;
  std::smatch match;
  std::string::size_type start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    // The line needs a named variable because `match` holds iterators into it; they must stay
    // valid until the two groups have been copied into the map.
    const std::string text = out.substr(start, end == std::string::npos ? end : end - start);
    if (std::regex_match(text, match, RESULT_LINE))
      results[match[1]] = match[2];
    // A last line without a newline has been handled by now. Going on would compute npos + 1,
    // which wraps to 0 and would scan the text again without end.
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return results;
}

// The default for `where` is evaluated at each call, and it is handed on to fail, so that a
// failure is reported at the check that called this helper and not inside it. `context` is shown
// in full, and is usually the whole run as described by describe().
void expect_contains(const std::string& haystack, const std::string& needle,
                     const std::string& context,
                     ::harness::SourceLocation where = ::harness::SourceLocation::current()) {
  if (haystack.find(needle) == std::string::npos) {
    harness::fail("expected to find " + harness::debug_repr(needle) + " in:\n" + context, where);
  }
}

}  // namespace

// Each case checks which demo tests ran, how they ended and how many were left out. The demo
// registers 22 tests, and in each case the expected results and `filtered_out` add up to 22, for
// example 4 + 18. Adding a test to the demo therefore means changing the counts here and in the
// other tests that quote a summary line.
VOR_TEST("selection::filters_exact_skip_and_ignored_modes") {
  struct Case {
    std::vector<std::string> args;
    // The complete set of expected result lines: the size is compared as well as the entries, so
    // an extra test that ran also fails the case.
    std::map<std::string, std::string> results;
    int filtered_out;
    int exit_code;
  };
  // Filters match any part of a name and add up: "passes" picks two tests and "ignored" two more.
  // Skips are taken off afterwards: "basic" picks six, and the two skips leave basic::passes. A
  // lone "-" is expected to act as a filter, not as an option, and matches no name.
  const std::vector<Case> cases = {
      {{"basic::passes"}, {{"basic::passes", "ok"}}, 21, 0},
      {{"passes", "ignored"},
       {{"basic::passes", "ok"},
        {"capture::prints_and_passes", "ok"},
        {"ignored::plain", "ignored"},
        {"ignored::with_reason", "ignored, needs network"}},
       18,
       0},
      {{"--exact", "basic::passes", "basic"}, {{"basic::passes", "ok"}}, 21, 0},
      // --exact makes --skip exact too: "fails" no longer skips anything.
      {{"--exact", "basic::passes", "basic::fails_message", "--skip", "fails"},
       {{"basic::passes", "ok"}, {"basic::fails_message", "FAILED"}},
       20,
       101},
      {{"basic", "--skip", "fails", "--skip=assert"}, {{"basic::passes", "ok"}}, 21, 0},
      {{"--ignored"}, {{"ignored::plain", "ok"}, {"ignored::with_reason", "ok"}}, 20, 0},
      {{"--include-ignored", "ignored"},
       {{"ignored::plain", "ok"}, {"ignored::with_reason", "ok"}},
       20,
       0},
      // After a bare "--" everything is a filter.
      {{"--", "--exact"}, {}, 22, 0},
      {{"--test-threads=3", "-", "nothing"}, {}, 22, 0},
  };
  for (const Case& c : cases) {
    const DemoRun run = demo(c.args);
    VOR_ASSERT_EQ(results_of(run.out).size(), c.results.size(), describe(run));
    for (const auto& [name, result] : c.results) {
      // A name missing from the report yields an empty string through operator[], so the
      // comparison fails with a readable message instead of throwing.
      VOR_ASSERT_EQ(results_of(run.out)[name], result, describe(run));
    }
    // The "; " in front anchors the number: without it, an expected count of 1 would also be found
    // inside 21.
    expect_contains(run.out, "; " + std::to_string(c.filtered_out) + " filtered out;",
                    describe(run));
    VOR_ASSERT_EQ(run.exit_code, c.exit_code, describe(run));
  }
}

// Every case must fail while the options are being read: one "error: " line on standard error,
// nothing at all on standard output, and exit code 101, the same code that a run with failed tests
// returns.
VOR_TEST("cli::invalid_options_print_one_error_line_and_exit_101") {
  struct Case {
    std::vector<std::string> args;
    // Empty for the command-line cases. The last two cases do the reverse, passing no arguments so
    // that the thread count has to come from VOR_TEST_THREADS.
    EnvEdits env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
      {{"-x"}, {}, "Unrecognized option: 'x'"},
      {{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
      {{"--test-threads=2", "--test-threads", "3"},
       {},
       "Option 'test-threads' given more than once"},
      {{"--list=yes"}, {}, "Option 'list' does not take an argument"},
      {{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
      {{"--skip"}, {}, "Argument to option 'skip' missing"},
      {{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
      {{"--test-threads=abc"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {{"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
       "string)"},
      {{"--ignored", "--include-ignored"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {{"--color", "blue"}, {}, "argument for --color must be auto, always, or never (was blue)"},
      {{"--format=xml"},
       {},
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      {{}, {{"VOR_TEST_THREADS", "0"}}, "VOR_TEST_THREADS is `0`, should be a positive integer."},
      {{},
       {{"VOR_TEST_THREADS", "two"}},
       "VOR_TEST_THREADS is `two`, should be a positive integer."},
  };
  for (const Case& c : cases) {
    const DemoRun run = demo(c.args, c.env);
    // Comparing the whole of standard error, not searching it, is what proves that a single line
    // is printed.
    VOR_ASSERT_EQ(run.err, "error: " + c.error + "\n", describe(run));
    VOR_ASSERT_EQ(run.out, "", describe(run));
    VOR_ASSERT_EQ(run.exit_code, 101, describe(run));
  }
}

VOR_TEST("cli::help_prints_usage_and_exits_0") {
  for (const std::string flag : {"-h", "--help", "-qh"}) {
    // A thread count of 0 is an error by itself, as the test above checks. Passing it here shows
    // that help wins over a bad value elsewhere on the command line. "-qh" covers two short flags
    // joined in one argument.
    const DemoRun run = demo({flag, "--test-threads=0"});
    VOR_ASSERT(run.out.starts_with("Usage: "));
    expect_contains(run.out, "--test-threads n_threads", describe(run));
    VOR_ASSERT_EQ(run.exit_code, 0, describe(run));
  }
}

// One thread makes the order of the report fixed, so the whole text can be compared. The expected
// order is by name, not by declaration: demo_tests.cpp declares basic::passes before
// basic::fails_message, yet the latter is reported first. Six of the 22 tests match the filters,
// which leaves 16 filtered out.
VOR_TEST("report::serial_run_reads_like_libtest") {
  const DemoRun run = demo({"--test-threads", "1", "basic::fails_message", "basic::passes",
                            "capture", "ignored::with_reason", "should_panic::does_not"});
  // The raw string opens with a line break because the report itself starts with an empty line;
  // the empty line at its end is likewise part of the output.
  VOR_ASSERT_EQ(normalised(run.out), std::string(R"(
running 6 tests
test basic::fails_message ... FAILED
test basic::passes ... ok
test capture::prints_and_fails ... FAILED
test capture::prints_and_passes ... ok
test ignored::with_reason ... ignored, needs network
test should_panic::does_not_panic - should panic ... FAILED

failures:

---- basic::fails_message stdout ----

thread 'basic::fails_message' (TID) panicked at harness/tests/demo_tests.cpp:L:C:
boom

---- capture::prints_and_fails stdout ----
failing output
no newline
thread 'capture::prints_and_fails' (TID) panicked at harness/tests/demo_tests.cpp:L:C:
failed after printing

---- should_panic::does_not_panic stdout ----
note: test did not panic as expected at harness/tests/demo_tests.cpp:L:C

failures:
    basic::fails_message
    capture::prints_and_fails
    should_panic::does_not_panic

test result: FAILED. 2 passed; 3 failed; 1 ignored; 0 measured; 16 filtered out; finished in T

)"));
  // With capture on, the failure reports belong to the tests' captured output and appear in their
  // sections, so nothing may reach standard error.
  VOR_ASSERT_EQ(run.err, "");
  VOR_ASSERT_EQ(run.exit_code, 101);
}

VOR_TEST("report::failure_messages_and_positions") {
  // Each failing demo test and the report its section must hold; the other
  // tests of the run go on regardless of what any one of them threw.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"basic::fails_assert", "demo_tests.cpp:L:C:\nassertion failed: 1 + 1 == 3\n"},
      {"basic::fails_assert_eq",
       "demo_tests.cpp:L:C:\nassertion `left == right` failed: values differ\n"
       "  left: \"a\\\"b\\\\c\\n\\u{1}\xc3\xa9\"\n right: \"c\"\n"},
      {"basic::fails_assert_eq_plain",
       "demo_tests.cpp:L:C:\nassertion `left == right` failed\n  left: 4\n right: 5\n"},
      {"basic::fails_assert_ne",
       "demo_tests.cpp:L:C:\nassertion `left != right` failed\n  left: 7\n right: 7\n"},
      {"errors::throws_runtime_error", "demo_tests.cpp:L:C:\ndisk on fire\n"},
      {"errors::throws_non_exception",
       "demo_tests.cpp:L:C:\ntest threw an exception that is not a std::exception\n"},
      {"should_panic::wrong_message",
       "demo_tests.cpp:L:C:\nwrong words\nnote: panic did not contain expected string\n"
       "      panic message: \"wrong words\"\n expected substring: \"right words\""},
  };
  // The thread count is left at its default, so tests may finish in any order. That is why the
  // sections are looked for one by one instead of comparing the whole output.
  const DemoRun run = demo({"basic", "errors", "should_panic"});
  const std::string out = normalised(run.out);
  for (const auto& [name, report] : cases) {
    // Pins the section's heading, the blank line below it and the thread's name together with the
    // report, so a message printed under the wrong test's heading would not be found.
    expect_contains(out,
                    "---- " + name + " stdout ----\n\nthread '" + name +
                        "' (TID) panicked at harness/tests/" + report + "\n",
                    out);
    // The name alone on a line with four spaces in front is its entry in the closing list of
    // failures, as opposed to its result line or section heading.
    expect_contains(out, "\n    " + name + "\n", out);
  }
  VOR_ASSERT_EQ(results_of(run.out)["basic::passes"], "ok", describe(run));
  VOR_ASSERT_EQ(results_of(run.out)["should_panic::panics_as_expected"], "ok", describe(run));
  // The filters select 11 tests: six under basic, two under errors and three under should_panic.
  // basic::passes and should_panic::panics_as_expected pass, and the other nine fail, among them
  // should_panic::does_not_panic, which has no entry in the table above.
  expect_contains(out, "test result: FAILED. 2 passed; 9 failed; 0 ignored;", out);
}

VOR_TEST("capture::output_shown_for_failures_or_on_request") {
  const DemoRun quiet_pass = demo({"capture::prints_and_passes"});
  VOR_ASSERT(quiet_pass.out.find("passing output") == std::string::npos);

  // basic::passes prints nothing, so it is expected in the list of successes but gets no output
  // section of its own. The two names are listed by name, whichever test finishes first.
  const DemoRun shown = demo({"--show-output", "capture", "basic::passes"});
  expect_contains(
      shown.out,
      "\nsuccesses:\n\n---- capture::prints_and_passes stdout ----\npassing output\n"
      "\n\nsuccesses:\n    basic::passes\n    capture::prints_and_passes\n\nfailures:\n",
      describe(shown));
  // The filter "capture" also selects capture::prints_and_fails, so the run as a whole fails.
  VOR_ASSERT_EQ(shown.exit_code, 101);
}

VOR_TEST("capture::no_capture_lets_output_through_at_once") {
  for (const std::string flag : {"--no-capture", "--nocapture"}) {
    const DemoRun run = demo({flag, "--test-threads", "1", "capture"});
    // Serially the name goes out first, so the output lands inside the line.
    expect_contains(run.out,
                    "test capture::prints_and_fails ... failing output\nno newlineFAILED\n"
                    "test capture::prints_and_passes ... passing output\nok\n"
                    "\nfailures:\n\nfailures:\n    capture::prints_and_fails\n",
                    describe(run));
    // Without capture the failure report goes to standard error, apart from the test's own output,
    // so the two streams are checked separately.
    const std::string err = normalised(run.err);
    const std::string report =
        "\nthread 'capture::prints_and_fails' (TID) panicked at "
        "harness/tests/demo_tests.cpp:L:C:\nfailed after printing\n";
    // The older spelling must behave the same apart from a deprecation warning, which comes before
    // anything the tests write.
    if (flag == "--nocapture") {
      VOR_ASSERT_EQ(
          err, "warning: option `--nocapture` is deprecated in favor of `--no-capture`\n" + report);
    } else {
      VOR_ASSERT_EQ(err, report);
    }
    VOR_ASSERT_EQ(run.exit_code, 101);
  }
}

// The whole output is compared, so the cases that run more than one test use a single thread. In
// terse form a pass is "." and an ignored test "i", while a failure is written out by name on its
// own line. A listing ends with a count, set off by a blank line if any test was listed; the terse
// listing leaves the count out.
VOR_TEST("format::terse_and_listings") {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"-q", "--test-threads=1", "basic::passes", "ignored"},
       "\nrunning 3 tests\n.ii\ntest result: ok. 1 passed; 0 failed; 2 ignored; 0 measured; 19 "
       "filtered out; finished in T\n\n",
       0},
      {{"--quiet", "--test-threads=1", "basic::fails_message", "basic::passes"},
       "\nrunning 2 tests\nbasic::fails_message --- FAILED\n.\nfailures:\n\n"
       "---- basic::fails_message stdout ----\n\nthread 'basic::fails_message' (TID) panicked at "
       "harness/tests/demo_tests.cpp:L:C:\nboom\n\n\nfailures:\n    basic::fails_message\n\n"
       "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 20 filtered out; "
       "finished in T\n\n",
       101},
      {{"--list", "basic::passes", "ignored"},
       "basic::passes: test\nignored::plain: test\nignored::with_reason: test\n\n"
       "3 tests, 0 benchmarks\n",
       0},
      {{"--list", "--format", "terse", "--exact", "basic::passes"}, "basic::passes: test\n", 0},
      {{"--list", "nothing"}, "0 tests, 0 benchmarks\n", 0},
  };
  for (const Case& c : cases) {
    const DemoRun run = demo(c.args);
    VOR_ASSERT_EQ(normalised(run.out), c.out, describe(run));
    VOR_ASSERT_EQ(run.exit_code, c.exit_code, describe(run));
  }
}

VOR_TEST("format::json_event_lines") {
  const DemoRun run = demo({"--format", "json", "--test-threads", "1", "basic::passes",
                            "ignored::with_reason", "should_panic::does_not_panic"});
  // The elapsed time in the closing suite event has its own JSON form, which normalised() does not
  // cover, so it is replaced separately.
  const std::string out =
      std::regex_replace(normalised(run.out), JSON_EXEC_TIME, "\"exec_time\": T");
  VOR_ASSERT_EQ(out, std::string(R"({ "type": "suite", "event": "started", "test_count": 3 }
{ "type": "test", "event": "started", "name": "basic::passes" }
{ "type": "test", "name": "basic::passes", "event": "ok" }
{ "type": "test", "event": "started", "name": "ignored::with_reason" }
{ "type": "test", "name": "ignored::with_reason", "event": "ignored", "message": "needs network" }
{ "type": "test", "event": "started", "name": "should_panic::does_not_panic" }
{ "type": "test", "name": "should_panic::does_not_panic", "event": "failed", "message": "test did not panic as expected at harness/tests/demo_tests.cpp:L:C" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 19, "exec_time": T }
)"));

  const DemoRun failing = demo({"--format=json", "basic::fails_message"});
  // In this raw string \n is a backslash and a letter, two characters, which is how a line break
  // inside a JSON string must appear. Each event therefore stays on one line even when the test's
  // output has several.
  expect_contains(
      normalised(failing.out),
      R"("event": "failed", "stdout": "\nthread 'basic::fails_message' (TID) panicked at harness/tests/demo_tests.cpp:L:C:\nboom\n" })",
      failing.out);

  const DemoRun listed = demo({"--format", "json", "--list", "ignored::with_reason"});
  VOR_ASSERT_EQ(std::regex_replace(listed.out, JSON_POSITION, "_N"),
                std::string(R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "ignored::with_reason", "ignore": true, "ignore_message": "needs network", "source_path": "harness/tests/demo_tests.cpp", "start_N, "start_N, "end_N, "end_N }
{ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 0, "total": 1, "ignored": 1 }
)"));
}

// The name is split at "::" into classname and name. The captured text is cut at its line breaks,
// each written as &#xA; between CDATA sections; it begins and ends with a line break, which
// accounts for the empty section at either end.
VOR_TEST("format::junit_document_keeps_failure_messages_and_output") {
  const DemoRun run = demo({"--format", "junit", "--test-threads=1", "basic::fails_message",
                            "basic::passes", "ignored::plain"});
  const std::string out = std::regex_replace(normalised(run.out), JUNIT_TIME, "time=\"T\"");
  VOR_ASSERT_EQ(
      out,
      std::string(
          R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)"
          R"(<testsuite name="harness_demo" package="harness_demo" id="0" errors="0" failures="1" tests="3" skipped="1" >)"
          R"(<testcase classname="basic" name="fails_message" time="T">)"
          R"(<failure message="boom" type="assert"/><system-out>)"
          R"(<![CDATA[]]>&#xA;<![CDATA[thread 'basic::fails_message' (TID) panicked at harness/tests/demo_tests.cpp:L:C:]]>&#xA;<![CDATA[boom]]>&#xA;<![CDATA[]]>)"
          R"(</system-out></testcase>)"
          R"(<testcase classname="basic" name="passes" time="T"/>)"
          R"(<testcase classname="ignored" name="plain" time="T"><skipped/></testcase>)"
          R"(<system-out/><system-err/></testsuite></testsuites>)"
          "\n"),
      describe(run));
  VOR_ASSERT_EQ(run.exit_code, 101);
}

// The exit code is enough to judge these runs, because the demo's concurrency tests do the
// checking themselves. If the runner wrongly ran the first case one test at a time, each of the
// four would wait its full 20 seconds alone, so the case would take about 80 seconds to fail.
VOR_TEST("running::n_threads_run_at_once_and_one_thread_serially") {
  struct Case {
    std::vector<std::string> args;
    EnvEdits env;
    int exit_code;
  };
  const std::vector<Case> cases = {
      // Four tests wait for one another: they pass only if all four run at once.
      {{"--test-threads", "4", "concurrency"}, {{"VOR_DEMO_MEET", "4"}}, 0},
      // The thread count from the environment; two pairs meet in turn.
      {{"concurrency"}, {{"VOR_DEMO_MEET", "2"}, {"VOR_TEST_THREADS", "2"}}, 0},
      {{"--test-threads", "1", "concurrency"}, {{"VOR_DEMO_ALONE", "1"}}, 0},
      // The overlap detector itself: it does see tests running together.
      {{"--test-threads", "4", "concurrency"}, {{"VOR_DEMO_ALONE", "1"}}, 101},
  };
  for (const Case& c : cases) {
    const DemoRun run = demo(c.args, c.env);
    VOR_ASSERT_EQ(run.exit_code, c.exit_code, describe(run));
  }
}

VOR_TEST("running::cgroup_cpu_quota_in_whole_cpus") {
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"max 100000\n", std::nullopt},  // no limit
      {"200000 100000\n", 2},
      {"150000 100000\n", 1},  // rounded down
      {"50000 100000\n", 1},   // at least one
      {"100000 0\n", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, expected] : cases)
    VOR_ASSERT_EQ(harness::cpu_max_limit(text), expected, harness::debug_repr(text));
  // The real value depends on the machine, so the lower bound is all that can be checked.
  VOR_ASSERT(harness::available_parallelism() >= 1);
}

// With the variable at 100 the demo sets its threshold to 100 milliseconds and slow::sleeps sleeps
// for ten times that, one second. The wide gap keeps the warning from depending on exact timing.
VOR_TEST("running::slow_test_gets_one_warning") {
  const std::string warning = "test slow::sleeps has been running for over 100 milliseconds\n";
  const DemoRun parallel =
      demo({"--test-threads", "2", "slow", "basic::passes"}, {{"VOR_DEMO_SLOW_MS", "100"}});
  VOR_ASSERT_EQ(results_of(parallel.out)["slow::sleeps"], "ok", describe(parallel));
  const auto at = parallel.out.find(warning);
  // The second search starts one character past the first hit, so it finds a repeat and not the
  // same warning again. It runs only if the first search succeeded.
  VOR_ASSERT_MSG(at != std::string::npos && parallel.out.find(warning, at + 1) == std::string::npos,
                 "expected exactly one warning:\n" + describe(parallel));

  // In a serial run the name is already printed and waiting for its result when the warning comes.
  // The warning must start on a new line, and the name is then printed again together with the
  // result.
  const DemoRun serial = demo({"--test-threads", "1", "slow"}, {{"VOR_DEMO_SLOW_MS", "100"}});
  expect_contains(serial.out, "test slow::sleeps ... \n" + warning + "test slow::sleeps ... ok\n",
                  describe(serial));

  // Without the variable the demo test does not sleep at all, so no warning may appear.
  const DemoRun unhurried = demo({"slow"});
  VOR_ASSERT(unhurried.out.find("has been running") == std::string::npos);
}

VOR_TEST("running::failing_test_under_env_lock_does_not_disturb_the_next") {
  // One thread makes a_fails_holding_lock finish before b_sees_clean_environment starts. The first
  // test throws while it holds both the lock and the changed variable; unwinding restores the
  // variable before it gives up the lock, since the lock was taken first.
  const DemoRun run = demo({"--test-threads", "1", "env_lock"});
  VOR_ASSERT_EQ(results_of(run.out)["env_lock::a_fails_holding_lock"], "FAILED", describe(run));
  VOR_ASSERT_EQ(results_of(run.out)["env_lock::b_sees_clean_environment"], "ok", describe(run));
  VOR_ASSERT_EQ(run.exit_code, 101);
}

namespace {

// The demo with its standard output's reader gone before it writes anything.
DemoRun demo_without_stdout_reader() {
  std::variant<suite::ChildProcess, suite::StartError> started =
      demo_command({"basic::passes"}).start();
  if (const auto* error = std::get_if<suite::StartError>(&started))
    VOR_FAIL("starting harness_demo: " + error->diagnostic());
  suite::ChildProcess& child = std::get<suite::ChildProcess>(started);
  // Drops this process's reading end of the demo's standard output, so that a later write there
  // fails once no other copy of that end is open.
  child.pipes().stdout_read.reset();
  // The empty descriptor stands in for standard output, which is closed already; standard error is
  // still read, as the test compares its text.
  suite::StreamPump pump(std::move(child.pipes().stdin_write), std::nullopt, suite::UniqueFd(),
                         std::move(child.pipes().stderr_read));
  // time_point::max() means no deadline in practice. Reading comes before waiting for the child,
  // because a child blocked on a full pipe would never exit.
  pump.pump_until(suite::StreamPump::Clock::time_point::max());
  return demo_run(child.wait(), "", pump.stderr_bytes());
}

}  // namespace

VOR_TEST("running::closed_stdout_is_an_error_not_a_signal") {
  // A child another test thread is starting holds a copy of every descriptor
  // until its exec; when the demo writes in that instant its write succeeds
  // and it exits 0 with nothing on stderr. A harness that ignored the broken
  // pipe would do that every time, so a few tries tell the two apart.
  DemoRun run = demo_without_stdout_reader();
  // Five runs at most. A retry happens just for the one misleading outcome, exit code 0 with empty
  // standard error; any other result ends the loop and goes to the checks below.
  for (int retry = 0; retry < 4 && run.exit_code == 0 && run.err.empty(); ++retry) {
    run = demo_without_stdout_reader();
  }
  // A process ended by SIGPIPE would show a signal here and an exit code of -1. The demo has to
  // survive the failed write and report it as an ordinary error.
  VOR_ASSERT_EQ(run.signal, 0, describe(run));
  VOR_ASSERT_EQ(run.exit_code, 101, describe(run));
  VOR_ASSERT_EQ(run.err, "error: failed to write to standard output: Broken pipe\n");
}

VOR_TEST("assert::debug_repr_matches_rust_debug_form") {
  // The string with a NUL is built with an explicit length of 7, since a plain literal would stop
  // at the NUL. Printable UTF-8 stays as it is, but invisible characters are escaped by code
  // point: the bytes e2 80 8b decode to U+200B. A byte that is not valid UTF-8 is shown as \xff.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"\xc2\x85 \xe2\x80\x8b", R"("\u{85} \u{200b}")"},
      {"bad \xff byte", R"("bad \xff byte")"},
      {"'single'", R"("'single'")"},
  };
  for (const auto& [text, expected] : cases)
    VOR_ASSERT_EQ(harness::debug_repr(text), expected);
  VOR_ASSERT_EQ(harness::debug_repr(-42), "-42");
  // The largest 64-bit value would come out as -1 if it passed through a signed type.
  VOR_ASSERT_EQ(harness::debug_repr(std::uint64_t{18446744073709551615u}), "18446744073709551615");
  VOR_ASSERT_EQ(harness::debug_repr(true), "true");
  // A single quote is escaped in a character but not in a string, as the last case of the table
  // shows.
  VOR_ASSERT_EQ(harness::debug_repr('\''), R"('\'')");
  VOR_ASSERT_EQ(harness::debug_repr(1.0), "1.0");
  VOR_ASSERT_EQ(harness::debug_repr(std::optional<int>(3)), "Some(3)");
}

VOR_TEST("assert::macros_raise_failures_with_message_and_position") {
  // Runs a check and returns the message and line of the failure it raised, or "(no failure)" and
  // 0 if it raised none. Exceptions of other types are not caught, so they fail the test itself.
  const auto message_of = [](auto check) -> std::pair<std::string, std::uint32_t> {
    try {
      check();
    } catch (const harness::Failure& failure) {
      return {failure.message(), failure.where().line};
    }
    return {"(no failure)", 0};
  };
  const int value = 3;
  // This statement and the next must stay on adjacent lines: the expected line number is taken as
  // __LINE__ - 1, so anything put between them breaks the position check.
  const auto plain = message_of([&] { VOR_ASSERT(value == 4); });
  const std::uint32_t plain_line = __LINE__ - 1;
  VOR_ASSERT_EQ(plain.first, "assertion failed: value == 4");
  VOR_ASSERT_EQ(plain.second, plain_line);
  VOR_ASSERT_EQ(
      message_of([&] { VOR_ASSERT_MSG(value == 4, "value was " + std::to_string(value)); }).first,
      "value was 3");
  VOR_ASSERT_EQ(message_of([&] { VOR_ASSERT_EQ(std::string("a"), "b", "texts differ"); }).first,
                "assertion `left == right` failed: texts differ\n  left: \"a\"\n right: \"b\"");
  VOR_ASSERT_EQ(message_of([&] { VOR_ASSERT_NE(value, 3); }).first,
                "assertion `left != right` failed\n  left: 3\n right: 3");
  VOR_ASSERT_EQ(message_of([] { VOR_FAIL("stop here"); }).first, "stop here");
  // The passing case: a check that holds must raise nothing, which also shows that message_of can
  // tell the two outcomes apart.
  VOR_ASSERT_EQ(message_of([&] { VOR_ASSERT_EQ(value, 3); }).first, "(no failure)");
}

int main(int argc, char** argv) {
  return harness::registered_main(argc, argv);
}
