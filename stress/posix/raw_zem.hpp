// Starting the built zem with its surroundings chosen one by one: its standard
// descriptors as open descriptors of the test (a non-blocking pipe, say) or
// closed, its working directory, its environment edits, and a wrapper
// program in front (strace, setpriv), as descriptors of this test. A thin
// layer over the kit's launcher (zem_launch.hpp) for the POSIX-only tests.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "sandbox.hpp"
#include "unique_fd.hpp"

namespace stress {

struct RawZemRun {
  std::vector<std::string> wrapper;  // program and arguments put before zem's path
  std::vector<std::string> args;     // zem's arguments
  // The kit's Stop-hook environment for `home` (set_stop_hook_environment);
  // `env` is applied on top (nothing: unset).
  std::filesystem::path home;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Descriptors for 0, 1 and 2 in the child, shared with the test (their
  // flags, O_NONBLOCK included, come along); -1 leaves it closed.
  std::array<int, 3> fds{-1, -1, -1};
  std::optional<std::filesystem::path> working_directory;
};

// A started run; dropping it kills and reaps the child if it still runs.
class RawZem {
 public:
  // Starts the run. Fails the test when it cannot be started.
  explicit RawZem(const RawZemRun& run);
  ~RawZem();
  RawZem(const RawZem&) = delete;
  RawZem& operator=(const RawZem&) = delete;

  // Whether the child has ended, without waiting.
  bool ended();
  // Waits up to `limit` for the child and returns its exit code (128 + signal
  // when a signal ended it). Kills the child and fails the test at the limit.
  int wait(std::chrono::milliseconds limit);
  // SIGKILL to the child's whole process group (the wrapper and zem), then reaps.
  void kill();

 private:
  suite::ChildProcess child_;
  std::optional<int> status_;
};

// What a run that was given files for its outputs left in them.
struct RawZemResult {
  int code = -1;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs `run` to its end (failing the test after `limit`) with standard input
// `input` (-1: closed) and files in `scratch` as standard output and error,
// unless `run.fds` already names them.
RawZemResult run_raw_zem(RawZemRun run, int input, const std::filesystem::path& scratch,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// A file opened for a child's standard input or output; fails the test when
// it cannot be opened.
suite::UniqueFd open_input(const std::filesystem::path& path);
suite::UniqueFd open_output(const std::filesystem::path& path);

// The absolute path of `name` in PATH, or nothing.
std::optional<std::filesystem::path> find_in_path(const std::string& name);

// strace, when it is installed and may trace here (ptrace can be forbidden);
// else nothing, with a note that the calling test checks nothing.
std::optional<std::filesystem::path> usable_strace();

// A run with strace in front of zem, holding it as `inject`
// ("inject=SYSCALL:...") says; strace tampers only with calls it traces.
RawZemRun traced_run(const std::filesystem::path& strace, const std::string& inject);

// A run with strace in front of zem, writing the calls `calls` ("a,b,...")
// make to `log`, one a line.
RawZemRun logged_run(const std::filesystem::path& strace, const std::string& calls,
                     const std::filesystem::path& log);

// The user whose identity the tests that need a second user take.
inline constexpr unsigned kNobody = 65534;

// The wrapper that runs a program as nobody, without groups, where this test
// run is root and has setpriv; else nothing, with a note that the calling
// test checks nothing.
std::optional<std::vector<std::string>> nobody_prefix();

// A program other than zem, started behind `nobody` (nobody_prefix()) with
// its output discarded. Fails the test when it cannot be started.
suite::ChildProcess start_as_nobody(const std::vector<std::string>& nobody,
                                    const std::vector<std::string>& argv);

// Lets other users reach what lies in `dir` (a sandbox is its owner's alone).
void open_to_others(const std::filesystem::path& dir);

// A sandbox other users may reach, and in it the directory `name`, made as
// mkdir makes it; with `pending_upgrade`, a home with one upgrade pending
// (suite::lay_out_pending_upgrade).
struct SharedSandbox {
  explicit SharedSandbox(const std::string& name, bool pending_upgrade = false);
  suite::Sandbox sandbox;
  std::filesystem::path dir;
};

}  // namespace stress
