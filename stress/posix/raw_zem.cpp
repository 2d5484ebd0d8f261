/*
 * Copies a run's settings into the kit's launcher, starts the child and turns its end into one
 * shell-style number. The ways to learn of that end (ended, wait, kill and the destructor) share
 * status_: whichever first sees the child finished fills it in, and later calls answer from it
 * without touching the child again. The helpers below prepare such runs: they open files for the
 * standard streams, find strace or setpriv in PATH, and build wrapper arguments that go in front
 * of the program.
 */
#include "raw_zem.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <variant>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "text.hpp"
#include "zem_launch.hpp"

namespace stress {

namespace {

// zem without the test runner in front: these runs hand zem descriptors or
// trace it, which a memory checker in between would disturb.
suite::ChildProcess start(const RawZemRun& run) {
  suite::ZemLaunch launch;
  launch.args = run.args;
  launch.home = run.home;
  launch.env = run.env;
  // The index is the descriptor number in the child. run.fds holds plain numbers and owns nothing,
  // so the caller must keep them open while the child is being started.
  for (std::size_t index = 0; index < run.fds.size(); ++index) {
    if (run.fds[index] >= 0) {
      launch.streams[index] = suite::StreamInherited{run.fds[index]};
    } else {
      launch.streams[index] = suite::StreamClosed{};
    }
  }
  launch.wrapper = run.wrapper;
  launch.working_directory = run.working_directory.value_or(std::filesystem::path());
  launch.with_runner = false;
  return suite::start_zem(launch);
}

// The exit code, or 128 + the signal that ended the child, as a shell says.
int shell_code(const suite::ExitStatus& status) {
  // The signal is asked for first: a child ended by SIGKILL (9) gives 137. A status with neither
  // signal nor code gives -1.
  if (const std::optional<int> signal = status.signal()) {
    return 128 + *signal;
  }
  return status.code().value_or(-1);
}

}  // namespace

RawZem::RawZem(const RawZemRun& run) : child_(start(run)) {}

// An empty status_ means no end has been recorded yet, so a test that leaves early doesn't leave
// its child running.
RawZem::~RawZem() {
  if (!status_) {
    kill();
  }
}

bool RawZem::ended() {
  if (!status_) {
    // A finished child's status is kept at once, since the system hands it out only once; a later
    // wait() then returns the stored number.
    if (const std::optional<suite::ExitStatus> status = child_.try_wait()) {
      status_ = shell_code(*status);
    }
  }
  return status_.has_value();
}

int RawZem::wait(std::chrono::milliseconds limit) {
  if (!status_) {
    status_ = shell_code(suite::wait_for_zem(child_, limit));
  }
  return *status_;
}

void RawZem::kill() {
  // Once the child is reaped its process id may belong to something else, so no signal may go out
  // after status_ is set.
  if (status_) {
    return;
  }
  child_.kill_group();
  status_ = shell_code(child_.wait());
}

RawZemResult run_raw_zem(RawZemRun run, int input, const std::filesystem::path& scratch,
                         std::chrono::milliseconds limit) {
  // Opening truncates, so a second run with the same scratch directory replaces the first one's
  // output; read the result before running again.
  const suite::UniqueFd out = open_output(scratch / "stdout");
  const suite::UniqueFd err = open_output(scratch / "stderr");
  run.fds = {input, out.get(), err.get()};
  RawZemResult result;
  {
    RawZem zem(run);
    result.code = zem.wait(limit);
  }
  result.stdout_text = suite::read_whole_file(scratch / "stdout").value_or("");
  result.stderr_text = suite::read_whole_file(scratch / "stderr").value_or("");
  return result;
}

suite::UniqueFd open_input(const std::filesystem::path& path) {
  suite::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  VOR_ASSERT_MSG(static_cast<bool>(fd), "opening " + path.string());
  return fd;
}

suite::UniqueFd open_output(const std::filesystem::path& path) {
  suite::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  VOR_ASSERT_MSG(static_cast<bool>(fd), "opening " + path.string());
  return fd;
}

std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    // With no colon left, the element runs to the end of the string. For "/usr/bin:/bin" the first
    // pass takes 8 characters and drops 9; the second has colon 4, and the min below drops 4
    // rather than 5, which would run past the end.
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> usable_strace() {
  auto strace = find_in_path("strace");
  // Being installed isn't enough, so strace is tried on a trivial command; a nonzero result
  // discards the path.
  if (strace &&
      std::system((strace->string() + " -o /dev/null true >/dev/null 2>&1").c_str()) != 0) {
    strace.reset();
  }
  if (!strace) {
    harness::write_out("strace is missing or may not trace here; nothing checked\n");
  }
  return strace;
}

RawZemRun logged_run(const std::filesystem::path& strace, const std::string& calls,
                     const std::filesystem::path& log) {
  RawZemRun run;
  // -o keeps strace's own lines out of the child's standard error, which tests compare, and -f
  // follows child processes too.
  run.wrapper = {strace.string(), "-f", "-qq", "-o", log.string(), "-e", "trace=" + calls};
  // In sanitizer builds LeakSanitizer would stop the world with ptrace at
  // exit, which strace already holds, and fail the run.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appended last so that it overrides an earlier detect_leaks while the caller's other options
  // stay.
  run.env.emplace_back("ASAN_OPTIONS",
                       std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  return run;
}

RawZemRun traced_run(const std::filesystem::path& strace, const std::string& inject) {
  // Cuts the call name out from between "inject=" (7 characters) and the first colon:
  // "inject=fsync:delay_enter=1000000:when=1" has its colon at 12, so 5 characters, "fsync", are
  // traced.
  RawZemRun run = logged_run(strace, inject.substr(7, inject.find(':') - 7), "/dev/null");
  run.wrapper.insert(run.wrapper.end(), {"-e", inject});
  return run;
}

std::optional<std::vector<std::string>> nobody_prefix() {
  const auto setpriv = find_in_path("setpriv");
  if (::geteuid() != 0 || !setpriv) {
    harness::write_out("needs root and setpriv to run as another user; nothing checked\n");
    return std::nullopt;
  }
  const std::string id = std::to_string(kNobody);
  // The closing "--" ends setpriv's options, so what follows is taken as the program and its
  // arguments.
  return std::vector<std::string>{setpriv->string(), "--reuid=" + id, "--regid=" + id,
                                  "--clear-groups", "--"};
}

suite::ChildProcess start_as_nobody(const std::vector<std::string>& nobody,
                                    const std::vector<std::string>& argv) {
  suite::ChildStart how;
  how.streams = {suite::StreamClosed{}, suite::StreamFile{"/dev/null"},
                 suite::StreamFile{"/dev/null"}};
  how.wrapper = nobody;
  auto started = suite::ChildProcess::spawn(argv, {"PATH=/usr/bin:/bin"}, how);
  if (auto* error = std::get_if<suite::StartError>(&started)) {
    harness::fail("cannot start " + argv.front() + ": " + error->diagnostic());
  }
  return std::move(std::get<suite::ChildProcess>(started));
}

void open_to_others(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // This replaces the mode with 0755 rather than adding bits, so write permission for group or
  // others is lost; a test that needs it must set it afterwards.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

SharedSandbox::SharedSandbox(const std::string& name, bool pending_upgrade)
    : dir(sandbox.path() / name) {
  // Reaching dir needs search permission on its parent too. The parent's path is ready here
  // because sandbox is declared before dir and so is built first.
  open_to_others(sandbox.path());
  std::filesystem::create_directory(dir);
  if (pending_upgrade) {
    suite::lay_out_pending_upgrade(dir);
  }
}

}  // namespace stress
