#include "test_support.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>
#include <variant>

#include "child_process.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "stream_pump.hpp"
#include "zem_command.hpp"

namespace zem_test {

namespace {

suite::ChildProcess start_or_fail(const suite::CliCommand& command) {
  std::variant<suite::ChildProcess, suite::StartError> started = command.start();
  if (const suite::StartError* error = std::get_if<suite::StartError>(&started)) {
    harness::fail("starting zem: " + error->diagnostic());
  }
  return std::move(std::get<suite::ChildProcess>(started));
}

// Writes `input` whole into the child's (non-blocking) input pipe and closes
// it. The inputs are far smaller than a pipe's buffer, so this never waits; a
// child that has already gone simply gets no more input.
void feed_input(suite::ChildProcess& child, std::string_view input) {
  suite::UniqueFd pipe = std::move(child.pipes().stdin_write);
  while (!input.empty()) {
    const ssize_t written = ::write(pipe.get(), input.data(), input.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    input.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Drains both outputs of a child whose input is settled, then waits for it.
suite::CliOutput finish(suite::ChildProcess& child) {
  suite::StreamPump pump(suite::UniqueFd(), std::nullopt, std::move(child.pipes().stdout_read),
                         std::move(child.pipes().stderr_read));
  pump.pump_until(suite::StreamPump::Clock::time_point::max());
  const suite::ExitStatus status = child.wait();
  return suite::CliOutput{status, pump.stdout_bytes(), pump.stderr_bytes()};
}

}  // namespace

void make_perch(const std::filesystem::path& home, std::string_view name,
                std::string_view session_id, bool ready) {
  suite::make_listener_perch(home, name, session_id);
  if (!ready) {
    std::filesystem::remove(home / "brevan" / name / "ready");
  }
}

void lay_out_pending_upgrade(const std::filesystem::path& home) {
  suite::make_perch(home, "test-zem");
  suite::write_changelog(home);
  suite::write_sentinel(home, "1.10.9");
}

suite::CliCommand zem_command_for(const std::filesystem::path& home,
                                  const std::vector<std::string>& args,
                                  const std::map<std::string, std::string>& env) {
  suite::CliCommand command = suite::zem_command_for_home(home);
  for (const std::string& arg : args) {
    command.add_arg(arg);
  }
  for (const auto& [name, value] : env) {
    command.set_env(name, value);
  }
  return command;
}

suite::CliOutput run_zem(suite::CliCommand command, std::string_view input) {
  command.set_stdin(std::string(input));
  return suite::run_or_fail(command, "zem subprocess");
}

std::vector<suite::CliOutput> run_zem_concurrently(std::size_t count,
                                                   const suite::CliCommand& command,
                                                   std::string_view input) {
  // Every child is started and blocks on its input; then all inputs go out
  // back to back, so the runs overlap.
  std::vector<suite::ChildProcess> children;
  for (std::size_t index = 0; index < count; ++index) {
    children.push_back(start_or_fail(command));
  }
  for (suite::ChildProcess& child : children) {
    feed_input(child, input);
  }
  std::vector<suite::CliOutput> runs;
  for (suite::ChildProcess& child : children) {
    runs.push_back(finish(child));
  }
  return runs;
}

bool all_lines_are_diagnostics(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (text.substr(0, 5) != "zem: " || newline == std::string_view::npos) {
      return false;
    }
    text.remove_prefix(newline + 1);
  }
  return true;
}

}  // namespace zem_test
