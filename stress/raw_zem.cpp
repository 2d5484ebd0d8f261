/*
 * Starts zem directly with posix_spawnp and follows it by process id. The constructor assembles
 * arguments, environment, descriptor actions and spawn attributes, then puts the child at the head
 * of its own process group. ended() polls with waitpid, wait() repeats that up to a deadline, and
 * kill() signals the group and reaps. Whichever reaps the child sets status_, and from then on
 * pid_ is no longer used. run_raw_zem() wraps one such life around two output files.
 */
#include "raw_zem.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <variant>

#include "child_start.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "zem_command.hpp"

extern char** environ;

namespace stress {

namespace {

std::filesystem::path zem_path() {
  auto located = suite::locate_zem_executable();
  if (const auto* missing = std::get_if<suite::ZemNotFound>(&located)) {
    harness::fail("zem binary must be built: " + missing->diagnostic());
  }
  // Absolute, since a run may start in another working directory.
  return std::filesystem::absolute(std::get<std::filesystem::path>(located));
}

std::vector<std::string> child_environment(const RawZemRun& run) {
  // A name without a value is to be unset. Entries of run.env overwrite these defaults, and the
  // last one wins if a name comes twice.
  std::map<std::string, std::optional<std::string>> edits{
      {"VOR_HOME", run.home.string()},     {"CLAUDE_PLUGIN_ROOT", run.home.string()},
      {"HOME", run.home.string()},         {"VOR_OVERRIDE_PKG_VERSION", "1.10.10"},
      {"ZEM_ECHO_COMMUNE", std::nullopt},  {"ZEM_SESSION_ID", std::nullopt},
      {"ZEM_HANDOFF_CHILD", std::nullopt}, {"ZEM_SKIP_RESUME", std::nullopt},
  };
  for (const auto& [name, value] : run.env) {
    edits[name] = value;
  }
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Inherited entries whose name is edited are skipped here and set ones appended below, so an
    // edited name cannot appear with both its old and new value. An inherited HOME=/a gives way to
    // HOME=<run.home>, or to nothing if run.env unsets it.
    if (edits.count(text.substr(0, text.find('='))) == 0) {
      entries.push_back(text);
    }
  }
  for (const auto& [name, value] : edits) {
    if (value) {
      entries.push_back(name + "=" + *value);
    }
  }
  return entries;
}

// The pointers refer into `strings`, which must outlive them and stay unchanged: growing the
// vector can move its strings.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& text : strings) {
    result.push_back(text.data());
  }
  // posix_spawnp finds the end of both arrays by a null pointer.
  result.push_back(nullptr);
  return result;
}

// Runs a posix_spawn step, failing the test with its name on error.
void check(int rc, const char* step) {
  // The posix_spawn family returns its error number instead of setting errno, so rc goes straight
  // to strerror.
  if (rc != 0) {
    harness::fail(std::string("starting zem: ") + step + ": " + std::strerror(rc));
  }
}

}  // namespace

RawZem::RawZem(const RawZemRun& run) {
  // A wrapper comes first and receives zem's path and arguments as its own; without one, zem's
  // path is argv[0].
  std::vector<std::string> argv = run.wrapper;
  argv.push_back(zem_path().string());
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> envp = child_environment(run);

  posix_spawn_file_actions_t actions;
  check(posix_spawn_file_actions_init(&actions), "file actions");
  // Each wanted descriptor goes first to a spare number above 2 and from
  // there to its place, so that one target never overwrites another's source.
  constexpr int kSpare = 100;
  // For fds {1, 0, 2}, a direct dup2 of 1 onto 0 would lose the old 0 before it reached 1. Here
  // 100, 101 and 102 hold all the sources before any target changes.
  for (std::size_t index = 0; index < run.fds.size(); ++index) {
    const int target = static_cast<int>(index);
    if (run.fds[index] >= 0) {
      check(posix_spawn_file_actions_adddup2(&actions, run.fds[index], kSpare + target), "dup2");
    }
  }
  for (std::size_t index = 0; index < run.fds.size(); ++index) {
    const int target = static_cast<int>(index);
    if (run.fds[index] >= 0) {
      check(posix_spawn_file_actions_adddup2(&actions, kSpare + target, target), "dup2");
      // A dup2 copy does not carry close-on-exec, so the spare would otherwise stay open in zem.
      check(posix_spawn_file_actions_addclose(&actions, kSpare + target), "close");
    } else {
      // Closing waits for this second loop because a closed target may be another's source, as 0
      // is in {-1, 0, 2}.
      check(posix_spawn_file_actions_addclose(&actions, target), "close");
    }
  }
  if (run.working_directory) {
    // argv is handed over too, so this must come before pointers(argv) is taken.
    check(suite::start_in_directory(*run.working_directory, actions, argv), "chdir");
  }
  posix_spawnattr_t attributes;
  check(posix_spawnattr_init(&attributes), "attributes");
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec; resetting SIGPIPE gives zem the default action
  // whatever the test has set.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  // The signal mask is inherited as well, so an empty one keeps signals blocked in the test from
  // being blocked in zem.
  posix_spawnattr_setsigmask(&attributes, &none);
  // Group 0 means a new group numbered like the child's pid. That lets kill() reach wrapper and
  // zem through -pid_ without hitting the test.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv_pointers = pointers(argv);
  std::vector<char*> envp_pointers = pointers(envp);
  const auto held = suite::hold_pipes_from_children();
  // A wrapper named without a slash is looked up in PATH.
  const int rc = ::posix_spawnp(&pid_, argv_pointers[0], &actions, &attributes,
                                argv_pointers.data(), envp_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Checked only after the actions and attributes are destroyed, so they are released on failure
  // too.
  check(rc, argv[0].c_str());
}

RawZem::~RawZem() {
  if (!status_) {
    kill();
  }
}

bool RawZem::ended() {
  if (status_) {
    return true;
  }
  int status = 0;
  // WNOHANG yields 0 while the child runs. Stopped children are not asked for, so a returned pid
  // means an exit or a fatal signal.
  const pid_t got = ::waitpid(pid_, &status, WNOHANG);
  if (got == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return status_.has_value();
}

int RawZem::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended()) {
    // Tested only after ended() said no, so a child that has finished is reported even when the
    // limit has passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      harness::fail("zem still ran after " + std::to_string(limit.count()) + " ms; killed it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return *status_;
}

void RawZem::kill() {
  // After reaping, the system may give the pid to another process, so no signal may be sent any
  // more.
  if (status_) {
    return;
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Retries when a signal interrupts the wait, which would otherwise leave the child unreaped.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Records 137 without looking at the reaped status.
  status_ = 128 + SIGKILL;
}

RawZemResult run_raw_zem(RawZemRun run, int input, const std::filesystem::path& scratch,
                         std::chrono::milliseconds limit) {
  const suite::UniqueFd out = open_output(scratch / "stdout");
  const suite::UniqueFd err = open_output(scratch / "stderr");
  run.fds = {input, out.get(), err.get()};
  RawZemResult result;
  {
    RawZem zem(run);
    result.code = zem.wait(limit);
  }
  // An unreadable file gives the same empty text as a silent run.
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
  // O_TRUNC drops text from an earlier run in the same directory. Close-on-exec keeps this
  // descriptor itself out of children; they get the dup2 copies.
  suite::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  VOR_ASSERT_MSG(static_cast<bool>(fd), "opening " + path.string());
  return fd;
}

std::optional<std::filesystem::path> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The fallback is for an unset PATH only; a PATH set to nothing skips the loop and finds
  // nothing.
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return std::nullopt;
}

}  // namespace stress
