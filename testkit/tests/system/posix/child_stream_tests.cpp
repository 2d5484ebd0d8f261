// Standard streams a child gets as descriptors of the test or closed (POSIX
// only: Windows refuses both).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "child_process.hpp"
#include "cli_command.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"
#include "unique_fd.hpp"

namespace {

suite::ChildProcess start(const suite::CliCommand& command, const suite::ChildStart& how) {
  std::variant<suite::ChildProcess, suite::StartError> started = command.start(how);
  if (const auto* error = std::get_if<suite::StartError>(&started)) {
    harness::fail("starting frame_child: " + error->diagnostic());
  }
  return std::move(std::get<suite::ChildProcess>(started));
}

// What is left in `fd` (non-blocking, its writer gone) to its end.
std::string drain(const suite::UniqueFd& fd) {
  std::string bytes;
  char chunk[256];
  ssize_t got = 0;
  while ((got = ::read(fd.get(), chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  VOR_ASSERT_EQ(got, ssize_t{0});
  return bytes;
}

VOR_TEST("each_standard_stream_is_the_file_descriptor_or_pipe_asked_for") {
  auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const std::filesystem::path in = sandbox.path() / "in";
  const std::filesystem::path out = sandbox.path() / "out";
  suite::write_file(in, "input ");
  // The test writes first: a shared descriptor shares its offset, so the
  // child's bytes come after the test's.
  const suite::UniqueFd out_fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  VOR_ASSERT(static_cast<bool>(out_fd));
  VOR_ASSERT_EQ(::write(out_fd.get(), "test ", 5), ssize_t{5});

  suite::ChildStart how;
  how.streams = {suite::StreamFile{in}, suite::StreamInherited{out_fd.get()}, suite::StreamPipe{}};
  suite::ChildProcess child = start(testkit_tests::frame_child("cat out:6f6b err:6572"), how);
  VOR_ASSERT(!child.pipes().stdin_write && !child.pipes().stdout_read);
  const suite::ExitStatus status = child.wait();
  VOR_ASSERT_MSG(status.success(), status.diagnostic());
  VOR_ASSERT_EQ(drain(child.pipes().stderr_read), "er");
  // The test's descriptor stays the test's, at the end of what both wrote.
  VOR_ASSERT_EQ(::write(out_fd.get(), " end", 4), ssize_t{4});
  VOR_ASSERT_EQ(suite::read_whole_file(out), std::optional<std::string>("test input ok end"));
}

VOR_TEST("a_closed_standard_stream_is_closed_in_the_child") {
  auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const std::filesystem::path err = sandbox.path() / "err";
  suite::ChildStart how;
  how.streams = {suite::StreamClosed{}, suite::StreamClosed{}, suite::StreamFile{err}};
  // Nothing to write to: the child's write fails.
  suite::ChildProcess child = start(testkit_tests::frame_child("out:6f6b"), how);
  const suite::ExitStatus status = child.wait();
  VOR_ASSERT_EQ(status.code(), std::optional<int>(125), status.diagnostic());
  VOR_ASSERT_EQ(suite::read_whole_file(err),
                std::optional<std::string>("frame_child: cannot write\n"));
}

}  // namespace
