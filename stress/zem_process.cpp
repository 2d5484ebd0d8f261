#include "zem_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/assert.hpp"

extern char** environ;

namespace stress {

namespace {

constexpr std::string_view kCurrentVersion = "1.10.10";

// Variables the test sets or must keep away from zem.
bool replaced_variable(std::string_view entry) {
  for (const std::string_view name :
       {"VOR_HOME=", "CLAUDE_PLUGIN_ROOT=", "HOME=", "USERPROFILE=", "VOR_OVERRIDE_PKG_VERSION=",
        "VOR_TRAMPOLINE_GUARD=", "ZEM_ECHO_COMMUNE=", "ZEM_SESSION_ID=", "ZEM_HANDOFF_CHILD=",
        "ZEM_SKIP_RESUME="}) {
    if (entry.starts_with(name)) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced_variable(*entry)) {
      entries.emplace_back(*entry);
    }
  }
  const std::string home_text = home.string();
  for (const char* name : {"VOR_HOME", "CLAUDE_PLUGIN_ROOT", "HOME", "USERPROFILE"}) {
    entries.push_back(std::string(name) + "=" + home_text);
  }
  entries.push_back("VOR_OVERRIDE_PKG_VERSION=" + std::string(kCurrentVersion));
  entries.push_back("VOR_TRAMPOLINE_GUARD=1");
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void fail_errno(const std::string& doing, int error_number) {
  harness::fail(doing + ": " + std::generic_category().message(error_number));
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void open(int fd, const std::filesystem::path& path, int flags) {
    if (const int error =
            ::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0644)) {
      fail_errno("preparing " + path.string(), error);
    }
  }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

}  // namespace

const std::filesystem::path& zem_executable() {
  static const std::filesystem::path path = [] {
    if (const char* configured = std::getenv("VOR_BIN_EXE_zem");
        configured != nullptr && *configured != '\0') {
      return std::filesystem::path(configured);
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("zem") : self.parent_path() / "zem";
  }();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    harness::fail("zem binary must be built: no zem executable at " + path.string() +
                  " (set VOR_BIN_EXE_zem)");
  }
  return path;
}

pid_t start_zem(const ZemRun& run) {
  const std::filesystem::path& program = zem_executable();
  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_texts = child_environment(run.home);
  const std::vector<char*> argv = pointers_to(argv_texts);
  const std::vector<char*> envp = pointers_to(env_texts);

  FileActions actions;
  actions.open(STDIN_FILENO, run.stdin_path, O_RDONLY);
  actions.open(STDOUT_FILENO, run.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
  actions.open(STDERR_FILENO, run.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
  pid_t pid = 0;
  if (const int error =
          ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data())) {
    fail_errno("starting " + program.string(), error);
  }
  return pid;
}

std::string ChildEnd::describe() const {
  if (signal != 0) {
    const char* name = ::sigabbrev_np(signal);
    return "killed by signal " + std::to_string(signal) +
           (name ? " (SIG" + std::string(name) + ")" : "");
  }
  return "exit code " + std::to_string(exit_code);
}

ChildEnd wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(100);
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == pid) {
      if (WIFSIGNALED(status)) {
        return {-1, WTERMSIG(status)};
      }
      return {WEXITSTATUS(status), 0};
    }
    if (reaped < 0 && errno != EINTR) {
      fail_errno("waiting for zem", errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      harness::fail("zem still ran after " + std::to_string(limit.count()) + " ms; killed it");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

ChildEnd run_zem(const ZemRun& run, std::chrono::milliseconds limit) {
  return wait_child(start_zem(run), limit);
}

}  // namespace stress
