// Running a child with piped standard streams, using small stand-in programs.
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include "cli_command.hpp"
#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "test_support.hpp"
#include "text.hpp"

using frame_tests::failure_message_of;
using suite::contains;
using suite::ScopedEnvVar;

namespace {

suite::CliCommand shell(const std::string& script) {
  suite::CliCommand command("/bin/sh");
  command.add_arg("-c").add_arg(script);
  return command;
}

suite::CliOutput run(const suite::CliCommand& command) {
  return suite::run_or_fail(command, "stand-in subprocess");
}

// Puts SIGPIPE at its default action (terminate) for the scope, so that a run
// only survives a closed input pipe on its own, not thanks to the harness.
class DefaultSigpipe {
 public:
  DefaultSigpipe() : previous_(::signal(SIGPIPE, SIG_DFL)) {}
  ~DefaultSigpipe() { ::signal(SIGPIPE, previous_); }
  DefaultSigpipe(const DefaultSigpipe&) = delete;
  DefaultSigpipe& operator=(const DefaultSigpipe&) = delete;

 private:
  void (*previous_)(int);
};

VOR_TEST("child_that_exits_without_reading_a_large_input_completes") {
  auto lock = harness::ENV_LOCK.lock();
  const DefaultSigpipe sigpipe;
  const std::string input(4 * 1024 * 1024, 'i');
  const std::tuple<const char*, std::optional<int>, std::string> cases[] = {
      {"exit 3", 3, ""},
      {"head -c 5", 0, "iiiii"},
  };
  for (const auto& [script, code, expected_stdout] : cases) {
    suite::CliCommand command = shell(script);
    command.set_stdin(input);
    const suite::CliOutput output = run(command);
    VOR_ASSERT_EQ(output.status.code(), code, script);
    VOR_ASSERT_EQ(output.stdout_bytes, expected_stdout, script);
    VOR_ASSERT_EQ(output.stderr_bytes, "", script);
  }
}

VOR_TEST("child_without_stdin_set_reads_an_empty_input") {
  auto lock = harness::ENV_LOCK.lock();
  // cat would wait for ever on an input that is never closed.
  const suite::CliOutput output = run(shell("cat; echo \"read $(wc -c) more\""));
  VOR_ASSERT(output.status.success());
  VOR_ASSERT_EQ(output.stdout_bytes, "read 0 more\n");
}

VOR_TEST("megabytes_flow_through_all_three_streams_at_once") {
  auto lock = harness::ENV_LOCK.lock();
  // cat echoes the input while the background job floods stderr: a runner that
  // handled one stream at a time would deadlock. `yes` ends by SIGPIPE, which
  // must be back at its default in the child: else it would complain on stderr.
  std::string input;
  for (int i = 0; input.size() < 3'000'000; ++i) {
    input += std::to_string(i) + "\n";
  }
  suite::CliCommand command = shell("yes e | head -c 2000000 >&2 & cat; wait");
  command.set_stdin(input);
  const suite::CliOutput output = run(command);
  VOR_ASSERT(output.status.success());
  VOR_ASSERT(output.stdout_bytes == input);
  VOR_ASSERT_EQ(output.stderr_bytes.size(), std::size_t{2'000'000});
  VOR_ASSERT(output.stderr_bytes.find_first_not_of("e\n") == std::string::npos);
}

VOR_TEST("invalid_utf8_output_is_kept_as_bytes") {
  auto lock = harness::ENV_LOCK.lock();
  const suite::CliOutput output = run(shell("printf 'a\\377b\\n'; printf '\\300' >&2"));
  VOR_ASSERT_EQ(output.stdout_bytes,
                "a\xFF"
                "b\n");
  VOR_ASSERT_EQ(suite::lossy_text(output.stdout_bytes),
                "a\xEF\xBF\xBD"
                "b\n");
  VOR_ASSERT_EQ(suite::lossy_text(output.stderr_bytes), "\xEF\xBF\xBD");
}

VOR_TEST("environment_edits_apply_in_order_over_the_inherited_environment") {
  auto lock = harness::ENV_LOCK.lock();
  ScopedEnvVar inherited("FRAME_INHERITED", "from-suite");
  ScopedEnvVar removed("FRAME_REMOVED", "from-suite");
  ScopedEnvVar replaced("FRAME_REPLACED", "from-suite");
  suite::CliCommand command = shell(
      "echo \"$FRAME_INHERITED ${FRAME_REMOVED-unset} $FRAME_REPLACED $FRAME_LATER "
      "${FRAME_SET_THEN_REMOVED-unset} $FRAME_REMOVED_THEN_SET\"");
  command.remove_env("FRAME_REMOVED")
      .set_env("FRAME_REPLACED", "edited")
      .set_env("FRAME_LATER", "first")
      .set_env("FRAME_LATER", "second")
      .set_env("FRAME_SET_THEN_REMOVED", "x")
      .remove_env("FRAME_SET_THEN_REMOVED")
      .remove_env("FRAME_REMOVED_THEN_SET")
      .set_env("FRAME_REMOVED_THEN_SET", "back");
  VOR_ASSERT_EQ(run(command).stdout_bytes, "from-suite unset edited second unset back\n");
  // The suite's own environment is untouched.
  VOR_ASSERT_EQ(frame_tests::getenv_string("FRAME_REMOVED"),
                std::optional<std::string>("from-suite"));
}

struct StatusCase {
  const char* script;
  std::optional<int> code;
  bool success;
  const char* diagnostic;
};

VOR_TEST("exit_statuses_keep_code_or_signal") {
  auto lock = harness::ENV_LOCK.lock();
  const StatusCase cases[] = {
      {"exit 0", 0, true, "exit status: 0"},
      {"exit 1", 1, false, "exit status: 1"},
      {"exit 255", 255, false, "exit status: 255"},
      {"kill -9 $$", std::nullopt, false, "signal: 9 (SIGKILL)"},
      {"kill -TERM $$", std::nullopt, false, "signal: 15 (SIGTERM)"},
  };
  for (const StatusCase& c : cases) {
    const suite::ExitStatus status = run(shell(c.script)).status;
    VOR_ASSERT_EQ(status.code(), c.code, c.script);
    VOR_ASSERT_EQ(status.success(), c.success, c.script);
    VOR_ASSERT_EQ(status.diagnostic(), c.diagnostic, c.script);
  }
}

VOR_TEST("a_child_that_cannot_start_is_a_start_error") {
  auto lock = harness::ENV_LOCK.lock();
  const std::filesystem::path not_executable = "/dev/null";
  const std::pair<suite::CliCommand, const char*> cases[] = {
      {suite::CliCommand("/nonexistent/zem"), "No such file or directory (os error 2)"},
      {suite::CliCommand(not_executable), "Permission denied (os error 13)"},
      {suite::CliCommand("/bin/sh").set_env("A=B", "x"), "invalid environment variable name"},
      {suite::CliCommand("/bin/sh").add_arg(std::string("a\0b", 3)), "contains a NUL byte"},
  };
  for (const auto& [command, expected] : cases) {
    const auto result = command.run();
    const auto* error = std::get_if<suite::StartError>(&result);
    VOR_ASSERT_MSG(error != nullptr, command.program().string() + " started");
    VOR_ASSERT_MSG(contains(error->diagnostic(), expected), error->diagnostic());
  }
  const std::string message = failure_message_of([] {
    suite::run_or_fail(suite::CliCommand("/nonexistent/zem"), "zem hook-idle subprocess");
  });
  VOR_ASSERT_EQ(message, "zem hook-idle subprocess: No such file or directory (os error 2)");
}

bool process_gone_now(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) {
    return true;
  }
  // Killed and reparented, it may linger as a zombie until its new parent
  // reaps it; ps tells on every POSIX system.
  const suite::CliOutput state = run(shell("ps -o stat= -p " + std::to_string(pid) + " || true"));
  return state.stdout_bytes.empty() || state.stdout_bytes.find('Z') != std::string::npos;
}

// A killed process takes a moment to die; give it up to two seconds.
bool process_gone(pid_t pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (process_gone_now(pid)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

VOR_TEST("time_limit_kills_the_whole_group_and_shows_the_output") {
  auto lock = harness::ENV_LOCK.lock();
  suite::CliCommand command = shell("sleep 600 & echo \"grandchild $!\"; echo oops >&2; sleep 600");
  command.set_time_limit(std::chrono::milliseconds(300));
  const std::string message = failure_message_of([&] { (void)command.run(); });
  VOR_ASSERT_MSG(contains(message, "time limit of 0.3 s"), message);
  VOR_ASSERT_MSG(contains(message, "stderr=oops\n stdout=grandchild "), message);
  const pid_t grandchild = std::stoi(message.substr(message.rfind(' ') + 1));
  VOR_ASSERT_MSG(process_gone(grandchild), "the background sleep survived: " + message);
}

VOR_TEST("with_a_time_limit_a_descendant_holding_the_pipes_does_not_hang_the_run") {
  auto lock = harness::ENV_LOCK.lock();
  // The background sleep keeps stdout open long after the shell has exited;
  // without a time limit the run would read on until it closes.
  suite::CliCommand command = shell("sleep 600 & echo $!; exit 4");
  command.set_time_limit(std::chrono::seconds(60));
  const suite::CliOutput output = run(command);
  const pid_t background = std::stoi(output.stdout_bytes);
  ::kill(background, SIGKILL);
  VOR_ASSERT_EQ(output.status.code(), std::optional<int>(4));
  VOR_ASSERT_EQ(output.stdout_bytes, std::to_string(background) + "\n");
}

}  // namespace
