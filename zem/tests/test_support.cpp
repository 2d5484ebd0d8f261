#include "test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "harness/assert.hpp"

namespace zem_test {

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::filesystem::path zem_executable() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zem";
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      fail_errno("pipe2");
    }
    read_end = fds[0];
    write_end = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0)
      ::close(std::exchange(read_end, -1));
  }
  void close_write() {
    if (write_end >= 0)
      ::close(std::exchange(write_end, -1));
  }
};

struct Child {
  pid_t pid = -1;
  std::unique_ptr<Pipe> in = std::make_unique<Pipe>();
  std::unique_ptr<Pipe> out = std::make_unique<Pipe>();
  std::unique_ptr<Pipe> err = std::make_unique<Pipe>();
};

Child start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  Child child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, child.in->read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child.out->write_end, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child.err->write_end, STDERR_FILENO);

  const std::string program = zem_executable().string();
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env)
    env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int rc =
      ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    fail_errno("starting " + program);
  }
  child.in->close_read();
  child.out->close_write();
  child.err->close_write();
  return child;
}

// Feeds `input` and drains both outputs together, then waits for the child.
ZemRun finish(Child& child, std::string_view input) {
  ZemRun run;
  ::fcntl(child.in->write_end, F_SETFL, O_NONBLOCK);
  if (input.empty())
    child.in->close_write();
  while (child.out->read_end >= 0 || child.err->read_end >= 0) {
    pollfd fds[3] = {{child.in->write_end, POLLOUT, 0},
                     {child.out->read_end, POLLIN, 0},
                     {child.err->read_end, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      fail_errno("poll");
    }
    if (fds[0].revents != 0) {
      const ssize_t written = ::write(child.in->write_end, input.data(), input.size());
      if (written > 0)
        input.remove_prefix(static_cast<std::size_t>(written));
      // A child that stops reading early (EPIPE) simply gets no more input.
      if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
        child.in->close_write();
      }
    }
    const auto drain = [](Pipe& pipe, short revents, std::string& sink) {
      if (revents == 0)
        return;
      char buffer[4096];
      const ssize_t got = ::read(pipe.read_end, buffer, sizeof buffer);
      if (got > 0) {
        sink.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pipe.close_read();
      }
    };
    drain(*child.out, fds[1].revents, run.out);
    drain(*child.err, fds[2].revents, run.err);
  }
  child.in->close_write();
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR)
      fail_errno("waitpid");
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail_errno("mkdtemp");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

std::filesystem::path make_perch(const std::filesystem::path& home, const std::string& name,
                                 const std::string& session_id, bool ready) {
  const std::filesystem::path dir = home / "brevan" / name;
  std::filesystem::create_directories(dir);
  if (ready) {
    write_file(dir / "ready", "");
  }
  write_file(dir / "info.json", R"({"zem_id":")" + name + R"(","mode":"listen","session_id":")" +
                                    session_id + R"(","state":"listener","project_history":[]})");
  return dir;
}

std::string sentinel_of(std::string_view version) {
  return "{\"version\":\"" + std::string(version) + "\"}";
}

void lay_out_pending_upgrade(const std::filesystem::path& home) {
  make_perch(home, "test-zem");
  write_file(home / "CHANGELOG.md", kSixEntryChangelog);
  write_file(home / "last-seen-version.json", sentinel_of("1.10.9"));
}

long long version_change_rows(const std::filesystem::path& home, const std::string& perch) {
  const std::filesystem::path spool = home / "brevan" / perch / "spool.db";
  if (!std::filesystem::exists(spool)) {
    return 0;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(spool.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  sqlite3_stmt* statement = nullptr;
  long long count = 0;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages WHERE from_id = 'version-change'", -1,
                         &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

std::map<std::string, std::string> zem_environment(
    const std::filesystem::path& home, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                         {"VOR_HOME", home.string()},
                                         {"CLAUDE_PLUGIN_ROOT", home.string()},
                                         {"HOME", home.string()},
                                         {"VOR_OVERRIDE_PKG_VERSION", "1.10.10"}};
  for (const auto& [name, value] : extra) {
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  return env;
}

ZemRun run_zem(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               std::string_view input) {
  Child child = start(args, env);
  return finish(child, input);
}

std::vector<ZemRun> run_zem_concurrently(std::size_t count, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env,
                                         std::string_view input) {
  // Every child is started and blocks on its input; then all inputs go out
  // back to back, so the runs overlap.
  std::vector<Child> children;
  for (std::size_t index = 0; index < count; ++index) {
    children.push_back(start(args, env));
  }
  for (Child& child : children) {
    // The inputs are far smaller than a pipe's buffer, so these writes never block.
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t written = ::write(child.in->write_end, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR)
          continue;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    child.in->close_write();
  }
  std::vector<ZemRun> runs;
  for (Child& child : children) {
    runs.push_back(finish(child, {}));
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
