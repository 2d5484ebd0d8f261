/*
 * Starts a child with posix_spawnp in a process group of its own and owns it until it is reaped.
 * spawn sets up the three standard streams, then the command line, then the attributes, and passes
 * the suite's pipe ends to the returned object. try_wait and wait reap the child and set reaped_,
 * after which neither may be called again, and kill_group and the destructor act only while it is
 * unset. A failed start is returned as a StartError, while a failed wait fails the test.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "child_start.hpp"
#include "harness/assert.hpp"
#include "text.hpp"

namespace suite {

namespace {

// `error` may come from errno or straight from a posix_spawn function's return value, since both
// use the same numbers.
StartError start_error(int error, std::string detail) {
  return StartError{std::error_code(error, std::generic_category()), std::move(detail)};
}

// Moves `fd` to a number above the standard streams, so that mapping it onto
// one of them in the child never maps a descriptor onto itself, which would
// leave its close-on-exec flag set.
int lift_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) {
    return 0;
  }
  // Takes the lowest free number from 3 up. A plain duplicate would lose close-on-exec, so the
  // command sets it again.
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) {
    return errno;
  }
  fd.reset(lifted);
  return 0;
}

// The flag belongs to the open file description, and the two ends of a pipe have separate ones, so
// the child's end stays blocking.
int set_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    return errno;
  }
  return 0;
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

int open_pipe(Pipe& pipe) {
  int fds[2];
  if (const int error = open_cloexec_pipe(fds)) {
    return error;
  }
  // Both ends get their owner before the lifting, so an error return below leaves no descriptor to
  // close by hand.
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  if (const int error = lift_above_standard_streams(pipe.read_end)) {
    return error;
  }
  return lift_above_standard_streams(pipe.write_end);
}

// Owns a set of spawn file actions. The constructor keeps the init result for init_error, and only
// a successful init is destroyed. A copy would destroy the same actions twice, hence no copying.
class FileActions {
 public:
  FileActions() : error_(::posix_spawn_file_actions_init(&actions_)) {}
  ~FileActions() {
    if (error_ == 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
    }
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  int init_error() const noexcept { return error_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  int error_;
};

// Owns the spawn attributes under the same rules as FileActions.
class SpawnAttributes {
 public:
  SpawnAttributes() : error_(::posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (error_ == 0) {
      ::posix_spawnattr_destroy(&attributes_);
    }
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  int init_error() const noexcept { return error_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  int error_;
};

// Own process group; an empty signal mask; SIGPIPE at its default action,
// since the suite itself ignores it and ignored signals survive exec.
int configure(SpawnAttributes& attributes) {
  sigset_t no_signals;
  sigset_t sigpipe_only;
  sigemptyset(&no_signals);
  sigemptyset(&sigpipe_only);
  sigaddset(&sigpipe_only, SIGPIPE);
  // Each attribute set below takes effect only because its flag is given here.
  const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (const int error = ::posix_spawnattr_setflags(attributes.get(), flags)) {
    return error;
  }
  // Group 0 makes the child lead a new group whose id is its own pid, which kill_group relies on
  // when it signals -pid_.
  if (const int error = ::posix_spawnattr_setpgroup(attributes.get(), 0)) {
    return error;
  }
  if (const int error = ::posix_spawnattr_setsigmask(attributes.get(), &no_signals)) {
    return error;
  }
  return ::posix_spawnattr_setsigdefault(attributes.get(), &sigpipe_only);
}

// The test's side of one standard stream while the child starts: a pipe, or
// a copy above the standard streams of a descriptor the child inherits.
struct StreamSetup {
  Pipe pipe;
  UniqueFd lifted;
};

// Arranges standard stream `target` of the child as `source` says. Every
// descriptor mapped onto a standard stream lies above them, so that one
// mapping never overwrites the source of another.
std::variant<int, StartError> set_stream(FileActions& actions, int target,
                                         const StreamSource& source, StreamSetup& setup) {
  // An int result is what adding the file action returned, 0 for success; a StartError means a
  // descriptor could not be made ready, with its own explanation.
  if (std::holds_alternative<StreamPipe>(source)) {
    if (const int error = open_pipe(setup.pipe)) {
      return start_error(error, "cannot create a pipe for the child");
    }
    // For target 0 the child gets the read end and the suite's write end becomes non-blocking; for
    // targets 1 and 2 the roles swap.
    const bool child_reads = target == STDIN_FILENO;
    if (const int error =
            set_nonblocking(child_reads ? setup.pipe.write_end : setup.pipe.read_end)) {
      return start_error(error, "cannot make a pipe non-blocking");
    }
    const UniqueFd& child_end = child_reads ? setup.pipe.read_end : setup.pipe.write_end;
    // The copy dup2 makes in the child has no close-on-exec flag, so it survives exec while both
    // original ends close.
    return ::posix_spawn_file_actions_adddup2(actions.get(), child_end.get(), target);
  }
  if (const auto* file = std::get_if<StreamFile>(&source)) {
    // The file is opened during the spawn, so a missing input file shows up as an error of
    // posix_spawnp, not here. An output file is emptied first.
    const int flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    return ::posix_spawn_file_actions_addopen(actions.get(), target, file->path.c_str(), flags,
                                              0666);
  }
  if (const auto* inherited = std::get_if<StreamInherited>(&source)) {
    // A duplicate shares the open file description, flags and offset included.
    setup.lifted.reset(::fcntl(inherited->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!setup.lifted) {
      return start_error(
          errno, "cannot hand descriptor " + std::to_string(inherited->fd) + " to the child");
    }
    return ::posix_spawn_file_actions_adddup2(actions.get(), setup.lifted.get(), target);
  }
  // The alternative left over is a stream the child starts without.
  return ::posix_spawn_file_actions_addclose(actions.get(), target);
}

// The pointers borrow from `strings`, which must outlive them and stay unchanged. The const_cast
// only fits the parameter type of posix_spawnp, which does not write to the strings.
std::vector<char*> null_terminated(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) {
    pointers.push_back(const_cast<char*>(s.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

// The waits here ask for neither stopped nor continued children, so a status means either an exit
// or a death by signal: exit code 3 gives exited(3), SIGKILL gives signaled(9).
ExitStatus to_exit_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    return ExitStatus::signaled(WTERMSIG(wait_status));
  }
  return ExitStatus::exited(WEXITSTATUS(wait_status));
}

}  // namespace

std::variant<ChildProcess, StartError> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& envp,
                                                           const ChildStart& how) {
  FileActions actions;
  SpawnAttributes attributes;
  if (const int error =
          actions.init_error() != 0 ? actions.init_error() : attributes.init_error()) {
    return start_error(error, "cannot prepare the child's start");
  }
  // The file actions record bare descriptor numbers, so these must stay open until posix_spawnp
  // has run. An early return closes them.
  std::array<StreamSetup, 3> setups;
  for (int target = 0; target < 3; ++target) {
    const std::size_t index = static_cast<std::size_t>(target);
    std::variant<int, StartError> set =
        set_stream(actions, target, how.streams[index], setups[index]);
    if (StartError* error = std::get_if<StartError>(&set)) {
      return std::move(*error);
    }
    if (const int error = std::get<int>(set)) {
      return start_error(error, "cannot prepare the child's standard streams");
    }
  }
  // The wrapper comes first and receives the program as its arguments: wrapper {a, b} with argv
  // {c, d} runs a with b, c, d.
  std::vector<std::string> command = how.wrapper;
  command.insert(command.end(), argv.begin(), argv.end());
  // Another working directory may need a shell in front of the program.
  if (!how.working_directory.empty()) {
    // This may put words in front of `command`, so the argument pointers are taken only
    // afterwards. The stream files were added first and actions run in order, so their relative
    // paths resolve against the suite's directory.
    if (const int error = start_in_directory(how.working_directory, *actions.get(), command)) {
      return start_error(error, "cannot prepare the child's working directory");
    }
  }
  if (const int error = configure(attributes)) {
    return start_error(error, "cannot prepare the child's process group and signals");
  }

  std::vector<char*> argv_pointers = null_terminated(command);
  std::vector<char*> envp_pointers = null_terminated(envp);
  pid_t pid = -1;
  {
    // Taken only now because open_cloexec_pipe locks the same non-recursive mutex; holding it
    // while the streams are set up would deadlock.
    const auto held = hold_pipes_from_children();
    // The error is the return value, not errno. A program name without a slash is searched for in
    // PATH.
    if (const int error = ::posix_spawnp(&pid, argv_pointers[0], actions.get(), attributes.get(),
                                         argv_pointers.data(), envp_pointers.data())) {
      return start_error(error, "");
    }
  }
  // The child's ends close with `setups`, so that the child alone holds them.
  return ChildProcess(
      pid, ChildPipes{std::move(setups[0].pipe.write_end), std::move(setups[1].pipe.read_end),
                      std::move(setups[2].pipe.read_end)});
}

ChildProcess::ChildProcess(pid_t pid, ChildPipes pipes) noexcept
    : pid_(pid), pipes_(std::move(pipes)) {}

// The moved-from object gets pid -1 and counts as reaped, so its destructor neither kills nor
// waits for the child.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      pipes_(std::move(other.pipes_)) {}

// Kills before waiting, since a child that never exits would block the wait forever; the wait then
// keeps it from staying a zombie.
ChildProcess::~ChildProcess() {
  if (reaped_ || pid_ <= 0) {
    return;
  }
  kill_group();
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
  }
}

// Polls without blocking: waitpid returns 0 while the child still runs, which becomes nullopt, and
// the caller may ask again.
std::optional<ExitStatus> ChildProcess::try_wait() {
  if (reaped_) {
    harness::fail("internal error: child " + std::to_string(pid_) + " was already reaped");
  }
  int wait_status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) {
    return std::nullopt;
  }
  if (result < 0) {
    const int error = errno;
    // Set on failure too, so that the destructor does not kill or wait for a pid that could not be
    // waited for.
    reaped_ = true;
    harness::fail("waiting for child process " + std::to_string(pid_) +
                  " failed: " + os_error_text(error));
  }
  reaped_ = true;
  return to_exit_status(wait_status);
}

// Blocks without a time limit; only a signal interrupting waitpid makes it try again.
ExitStatus ChildProcess::wait() {
  if (reaped_) {
    harness::fail("internal error: child " + std::to_string(pid_) + " was already reaped");
  }
  int wait_status = 0;
  pid_t result = 0;
  do {
    result = ::waitpid(pid_, &wait_status, 0);
  } while (result < 0 && errno == EINTR);
  reaped_ = true;
  if (result < 0) {
    harness::fail("waiting for child process " + std::to_string(pid_) +
                  " failed: " + os_error_text(errno));
  }
  return to_exit_status(wait_status);
}

// Only sends the signal, so the child must still be reaped. Once it is, this does nothing, even if
// descendants remain in the group.
void ChildProcess::kill_group() noexcept {
  // The child leads its group; its pid is the group id. While it is not
  // reaped the id cannot be reused.
  if (!reaped_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
  }
}

// The signals POSIX names; others have no abbreviation here.
const char* signal_abbreviation(int signal) noexcept {
  struct Name {
    int number;
    const char* text;
  };
  // Searched by value, not indexed, because signal numbers differ between systems.
  static constexpr Name kNames[] = {
      {SIGABRT, "ABRT"}, {SIGALRM, "ALRM"}, {SIGBUS, "BUS"},   {SIGCHLD, "CHLD"}, {SIGCONT, "CONT"},
      {SIGFPE, "FPE"},   {SIGHUP, "HUP"},   {SIGILL, "ILL"},   {SIGINT, "INT"},   {SIGKILL, "KILL"},
      {SIGPIPE, "PIPE"}, {SIGQUIT, "QUIT"}, {SIGSEGV, "SEGV"}, {SIGSTOP, "STOP"}, {SIGTERM, "TERM"},
      {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
      {SIGSYS, "SYS"},   {SIGTRAP, "TRAP"}, {SIGURG, "URG"},   {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},
  };
  for (const Name& name : kNames) {
    if (name.number == signal) {
      return name.text;
    }
  }
  // Callers must expect null, for example for real-time signals.
  return nullptr;
}

}  // namespace suite
