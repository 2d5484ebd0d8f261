// Running a child with piped standard streams, using frame_child as the child.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>

#include "child_process.hpp"
#include "cli_command.hpp"
#include "env_var.hpp"
#include "fixture_files.hpp"
#include "frame_system.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"
#include "text.hpp"

using suite::contains;
using suite::ScopedEnvVar;
using testkit_tests::failure_message_of;
using testkit_tests::frame_child;

namespace {

// A child that cannot start fails the test, with this label at the front of the message.
suite::CliOutput run(const suite::CliCommand& command) {
  return suite::run_or_fail(command, "stand-in subprocess");
}

// Neither child reads the 4 MiB to its end, so the writing side finds the pipe closed part way.
// The run must still deliver the exit code and whatever the child printed, here five of the
// input's letters for "head:5".
VOR_TEST("child_that_exits_without_reading_a_large_input_completes") {
  auto lock = harness::ENV_LOCK.lock();
  const std::string input(4 * 1024 * 1024, 'i');
  const std::tuple<const char*, std::optional<int>, std::string> cases[] = {
      {"exit:3", 3, ""},
      {"head:5", 0, "iiiii"},
  };
  // Under the default SIGPIPE action on POSIX, an unguarded write to a pipe without a reader kills
  // the writing process, which here is the test program itself.
  testkit_tests::with_default_sigpipe([&] {
    for (const auto& [steps, code, expected_stdout] : cases) {
      suite::CliCommand command = frame_child(steps);
      command.set_stdin(input);
      const suite::CliOutput output = run(command);
      VOR_ASSERT_EQ(output.status.code(), code, steps);
      VOR_ASSERT_EQ(output.stdout_bytes, expected_stdout, steps);
      VOR_ASSERT_EQ(output.stderr_bytes, "", steps);
    }
  });
}

VOR_TEST("child_without_stdin_set_reads_an_empty_input") {
  auto lock = harness::ENV_LOCK.lock();
  // Reading to the end would wait for ever on an input that is never closed.
  const suite::CliOutput output = run(frame_child("count"));
  VOR_ASSERT(output.status.success());
  VOR_ASSERT_EQ(output.stdout_bytes, "read 0\n");
}

VOR_TEST("megabytes_flow_through_all_three_streams_at_once") {
  auto lock = harness::ENV_LOCK.lock();
  // The child floods stderr, then echoes the input: a runner that handled one
  // stream at a time (all of the input first, or one output to its end)
  // would deadlock, each side waiting on a full pipe.
  std::string input;
  // Counting lines makes each stretch of the input different, so a lost, repeated or swapped chunk
  // shows in the comparison. The loop stops after the line that reaches 3,000,000 bytes, so the
  // input may be a few bytes longer.
  for (int i = 0; input.size() < 3'000'000; ++i) {
    input += std::to_string(i) + "\n";
  }
  suite::CliCommand command = frame_child("err-fill:2000000 cat");
  command.set_stdin(input);
  const suite::CliOutput output = run(command);
  VOR_ASSERT(output.status.success());
  VOR_ASSERT(output.stdout_bytes == input);
  VOR_ASSERT_EQ(output.stderr_bytes.size(), std::size_t{2'000'000});
  // The echoed input is full of digits, so any of it that strayed into stderr would be found here.
  VOR_ASSERT(output.stderr_bytes.find_first_not_of("e\n") == std::string::npos);
}

VOR_TEST("invalid_utf8_output_is_kept_as_bytes") {
  auto lock = harness::ENV_LOCK.lock();
  // The steps spell their bytes in hex: 61 ff 62 0a is "a", a byte that UTF-8 never uses, "b" and
  // a line end.
  const suite::CliOutput output = run(frame_child("out:61ff620a err:c0"));
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  VOR_ASSERT_EQ(output.stdout_bytes,
                "a\xFF"
                "b\n");
  // Replacement happens only in the lossy copy: the bad byte becomes U+FFFD, which is EF BF BD in
  // UTF-8.
  VOR_ASSERT_EQ(suite::lossy_text(output.stdout_bytes),
                "a\xEF\xBF\xBD"
                "b\n");
  VOR_ASSERT_EQ(suite::lossy_text(output.stderr_bytes), "\xEF\xBF\xBD");
}

VOR_TEST("environment_edits_apply_in_order_over_the_inherited_environment") {
  // The environment belongs to the whole process. The lock is taken before the scoped variables,
  // and since locals are destroyed in reverse order, it is still held when they go.
  auto lock = harness::ENV_LOCK.lock();
  ScopedEnvVar inherited("FRAME_INHERITED", "from-suite");
  ScopedEnvVar removed("FRAME_REMOVED", "from-suite");
  ScopedEnvVar replaced("FRAME_REPLACED", "from-suite");
  suite::CliCommand command = frame_child(
      "env:FRAME_INHERITED env:FRAME_REMOVED env:FRAME_REPLACED env:FRAME_LATER "
      "env:FRAME_SET_THEN_REMOVED env:FRAME_REMOVED_THEN_SET");
  // The last edit of a name decides: FRAME_LATER ends as "second", a variable set and then removed
  // is unset, and one removed and then set has its new value.
  command.remove_env("FRAME_REMOVED")
      .set_env("FRAME_REPLACED", "edited")
      .set_env("FRAME_LATER", "first")
      .set_env("FRAME_LATER", "second")
      .set_env("FRAME_SET_THEN_REMOVED", "x")
      .remove_env("FRAME_SET_THEN_REMOVED")
      .remove_env("FRAME_REMOVED_THEN_SET")
      .set_env("FRAME_REMOVED_THEN_SET", "back");
  VOR_ASSERT_EQ(run(command).stdout_bytes,
                "FRAME_INHERITED=from-suite\nFRAME_REMOVED=unset\nFRAME_REPLACED=edited\n"
                "FRAME_LATER=second\nFRAME_SET_THEN_REMOVED=unset\nFRAME_REMOVED_THEN_SET=back\n");
  // The suite's own environment is untouched.
  VOR_ASSERT_EQ(testkit_tests::getenv_string("FRAME_REMOVED"),
                std::optional<std::string>("from-suite"));
}

struct StatusCase {
  const char* steps;
  std::optional<int> code;
  bool success;
  const char* diagnostic;
};

VOR_TEST("exit_statuses_keep_the_code") {
  auto lock = harness::ENV_LOCK.lock();
  // POSIX passes on only the low eight bits of an exit code, so 255 is the largest that arrives
  // unchanged everywhere.
  const StatusCase cases[] = {
      {"exit:0", 0, true, "exit status: 0"},
      {"exit:1", 1, false, "exit status: 1"},
      {"exit:255", 255, false, "exit status: 255"},
  };
  for (const StatusCase& c : cases) {
    const suite::ExitStatus status = run(frame_child(c.steps)).status;
    VOR_ASSERT_EQ(status.code(), c.code, c.steps);
    VOR_ASSERT_EQ(status.success(), c.success, c.steps);
    VOR_ASSERT_EQ(status.diagnostic(), c.diagnostic, c.steps);
  }
}

VOR_TEST("a_child_that_cannot_start_is_a_start_error") {
  auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  // A file that is no program: text, and on POSIX without execute permission.
  const std::filesystem::path not_a_program =
      sandbox.path() / suite::executable_file_name("not-a-program");
  suite::write_file(not_a_program, "just text\n");
  const std::filesystem::path missing = sandbox.path() / "nonexistent" / "zem";
  // The first two cases name a program that cannot be run; the last two hold text that cannot be
  // handed to a child, as "=" ends a variable's name and NUL ends an argument. The explicit length
  // 3 keeps the NUL inside the string, which would otherwise stop after "a".
  const std::pair<suite::CliCommand, const char*> cases[] = {
      {suite::CliCommand(missing), testkit_tests::NOT_FOUND_TEXT},
      {suite::CliCommand(not_a_program), testkit_tests::NOT_A_PROGRAM_TEXT},
      {frame_child("").set_env("A=B", "x"), "invalid environment variable name"},
      {frame_child("").add_arg(std::string("a\0b", 3)), "contains a NUL byte"},
  };
  for (const auto& [command, expected] : cases) {
    const auto result = command.run();
    const auto* error = std::get_if<suite::StartError>(&result);
    VOR_ASSERT_MSG(error != nullptr, suite::utf8_of(command.program()) + " started");
    VOR_ASSERT_MSG(contains(error->diagnostic(), expected), error->diagnostic());
  }
  // Through run_or_fail the same start error becomes a test failure, with the caller's label first
  // and the system's reason last.
  const std::string message = failure_message_of(
      [&] { suite::run_or_fail(suite::CliCommand(missing), "zem hook-idle subprocess"); });
  VOR_ASSERT_MSG(message.starts_with("zem hook-idle subprocess: ") &&
                     message.ends_with(testkit_tests::NOT_FOUND_TEXT),
                 message);
}

VOR_TEST("time_limit_kills_the_whole_group_and_shows_the_output") {
  auto lock = harness::ENV_LOCK.lock();
  // "oops" on stderr, the sleeper's process id on stdout. The limit leaves
  // time to start both programs, which under Wine and a loaded machine takes
  // far longer than the moment it takes elsewhere.
  suite::CliCommand command = frame_child("sleeper err:6f6f70730a sleep:600000");
  command.set_time_limit(std::chrono::milliseconds(2500));
  // An expired limit is reported as a test failure, not in the returned result, so the message is
  // caught and the result ignored.
  const std::string message = failure_message_of([&] { (void)command.run(); });
  VOR_ASSERT_MSG(contains(message, "time limit of 2.5 s"), message);
  VOR_ASSERT_MSG(contains(message, "stderr=oops\n stdout="), message);
  // The captured stdout closes the message, so the number after the last "=" is the sleeper's
  // process id. A message ending in "stdout=4321" gives 4321; stoll stops at the first character
  // that is no digit.
  const std::int64_t grandchild = std::stoll(message.substr(message.rfind('=') + 1));
  VOR_ASSERT_MSG(testkit_tests::process_gone(grandchild), "the sleeper survived: " + message);
}

VOR_TEST("with_a_time_limit_a_descendant_holding_the_pipes_does_not_hang_the_run") {
  auto lock = harness::ENV_LOCK.lock();
  // The sleeper keeps stdout open long after the child has exited; without a
  // time limit the run would read on until it closes.
  suite::CliCommand command = frame_child("sleeper exit:4");
  // The limit is far longer than the child needs. Exit code 4 below shows that the run ended with
  // the child's own exit, since an expired limit would have failed the test.
  command.set_time_limit(std::chrono::seconds(60));
  const suite::CliOutput output = run(command);
  const std::int64_t sleeper = std::stoll(output.stdout_bytes);
  // The sleeper is killed before the assertions, so it does not outlive the test when one of them
  // fails.
  testkit_tests::kill_process(sleeper);
  VOR_ASSERT_EQ(output.status.code(), std::optional<int>(4));
  VOR_ASSERT_EQ(output.stdout_bytes, std::to_string(sleeper) + "\n");
}

VOR_TEST("a_wrapper_starts_in_front_of_the_command_with_the_command_as_its_arguments") {
  auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const std::filesystem::path out = sandbox.path() / "out";
  const std::filesystem::path err = sandbox.path() / "err";
  const std::string frame_child_path = suite::utf8_of(suite::sibling_executable("frame_child"));
  suite::ChildStart how;
  // Only stdin is a pipe. With both outputs going to files, nobody has to drain them while the
  // test waits for the child.
  how.streams = {suite::StreamPipe{}, suite::StreamFile{out}, suite::StreamFile{err}};
  how.wrapper = {frame_child_path, "--wrapper's own"};
  suite::CliCommand command = frame_child("args");
  command.add_arg("x");
  std::variant<suite::ChildProcess, suite::StartError> started = command.start(how);
  const auto* error = std::get_if<suite::StartError>(&started);
  VOR_ASSERT_MSG(error == nullptr, error != nullptr ? error->diagnostic() : "");
  suite::ChildProcess& child = std::get<suite::ChildProcess>(started);
  VOR_ASSERT(!child.pipes().stdout_read && !child.pipes().stderr_read);
  // The parent's end must close before the wait: a child reading its input to the end would
  // otherwise block while the parent waits for it.
  child.pipes().stdin_write.reset();
  const suite::ExitStatus status = child.wait();
  // The child's stderr is in a file, so its text is added to the message by hand.
  VOR_ASSERT_MSG(status.success(), status.diagnostic() + suite::read_whole_file(err).value_or(""));
  // The outer frame_child lists the arguments it received: the wrapper's own, still in one piece
  // despite its space and apostrophe, then the wrapped command's program and its argument "x".
  VOR_ASSERT_EQ(suite::read_whole_file(out),
                std::optional<std::string>("[--wrapper's own]\n[" + frame_child_path + "]\n[x]\n"));
}

}  // namespace
