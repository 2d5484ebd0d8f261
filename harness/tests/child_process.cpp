/*
 * Starts a program with posix_spawn, its stdout and stderr redirected into two pipes, collects
 * both streams, and turns the wait status into an exit code or a signal number. The order of steps
 * matters: the parent's write ends are closed before reading, because a pipe reports its end once
 * no writer is left, and a read error is held back until the child has been reaped. Descriptors
 * and spawn actions sit in owning types, so they are released when an exception leaves the
 * function.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

extern char** environ;

namespace harness_tests {
namespace {

[[noreturn]] void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // Leaves -1 in the source, so a descriptor has one owner and is closed once.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  // O_CLOEXEC keeps the original descriptors out of spawned programs; dup2 clears the flag on the
  // copies a child is meant to have. An inherited write end would hold off end of file.
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0)
    throw_errno(errno, "pipe2");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    if (const int error = posix_spawn_file_actions_init(&actions)) {
      throw_errno(error, "posix_spawn_file_actions_init");
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<std::string> edited_environment(const ChildOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // An entry without "=" counts as a name in full, since substr accepts npos as the length.
    const std::string_view name = text.substr(0, text.find('='));
    bool edited = false;
    for (const auto& [edit_name, value] : options.env)
      edited = edited || edit_name == name;
    if (!edited)
      entries.emplace_back(text);
  }
  // Inherited entries for edited names are already gone, so a removal needs no further step here.
  for (const auto& [name, value] : options.env) {
    if (value)
      entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers refer into `texts`, which has to outlive them unchanged. The closing null marks the
// end of the array for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes to their end without letting either fill up.
void drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  std::array<char, 65536> buffer{};
  while (out_fd.get() >= 0 || err_fd.get() >= 0) {
    // poll ignores a negative descriptor and reports no events for it, so a stream that has ended
    // can stay in the array.
    std::array<pollfd, 2> polls{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      throw_errno(errno, "poll");
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      // Tests for any event, not just POLLIN: a hang-up can arrive as POLLHUP alone, and the read
      // that follows then returns 0.
      if (polls[i].fd < 0 || polls[i].revents == 0)
        continue;
      UniqueFd& fd = i == 0 ? out_fd : err_fd;
      const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR)
        continue;
      if (count < 0)
        throw_errno(errno, "read");
      if (count == 0) {
        fd.reset();
        continue;
      }
      (i == 0 ? out : err).append(buffer.data(), static_cast<std::size_t>(count));
    }
  }
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const ChildOptions& options) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<std::string> env_texts = edited_environment(options);
  std::vector<char*> envp = pointers_to(env_texts);

  pid_t pid = 0;
  if (const int error =
          posix_spawn(&pid, program.c_str(), &setup.actions, nullptr, argv.data(), envp.data())) {
    throw_errno(error, "posix_spawn " + program);
  }
  // While the parent holds a write end, drain would never see the end of that stream.
  out.write.reset();
  err.write.reset();
  // drain then skips stdout, and `result.out` stays empty.
  if (options.close_stdout_early)
    out.read.reset();

  ChildResult result;
  std::exception_ptr read_error;
  try {
    drain(out.read, err.read, result.out, result.err);
  } catch (...) {
    read_error = std::current_exception();
  }
  // Always reap the child, even when reading failed.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw_errno(errno, "waitpid");
  }
  if (read_error)
    std::rethrow_exception(read_error);
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

// With the running binary at /build/tests/checks, "harness_demo" gives /build/tests/harness_demo.
// Whether that file exists is not tested.
std::string sibling_executable(const std::string& name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    throw std::system_error(error, "reading /proc/self/exe");
  return (self.parent_path() / name).string();
}

}  // namespace harness_tests
