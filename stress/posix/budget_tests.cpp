// Stop hooks against obstacles that outlast them. Each run ends within a
// bound far above zem's budget (a loaded machine must not fail the test, and
// only a wait of seconds could come near it), the obstacle earns one line per
// episode rather than one per turn, and once it goes the next Stop hook
// delivers the notice exactly once.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "check_helpers.hpp"
#include "child_process.hpp"
#include "child_start.hpp"
#include "env_var.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "pending_upgrade.hpp"
#include "raw_zem.hpp"
#include "sandbox.hpp"
#include "sanitized.hpp"
#include "spool_readers.hpp"
#include "unique_fd.hpp"
#include "zem/run_budget.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Five times zem's own budget.
constexpr milliseconds kBound = 5 * zem::kHookIdleBudget;

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - since).count();
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One Stop hook of `session` with its input from a file; its stderr, after
// checking that it ended well within the bound.
std::string timed_hook(const fs::path& home, const fs::path& scratch, const std::string& session,
                       const std::string& label) {
  const fs::path input = scratch / (session + ".json");
  suite::write_file(input, "{\"session_id\":\"" + session + "\"}");
  const suite::UniqueFd in = stress::open_input(input);
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  const auto start = std::chrono::steady_clock::now();
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  const long long took = elapsed_ms(start);
  VOR_ASSERT_EQ(result.code, 0, label + ": " + result.stderr_text);
  VOR_ASSERT_EQ(result.stdout_text, std::string(), label);
  VOR_ASSERT_MSG(took < kBound.count(), label + " took " + std::to_string(took) + " ms");
  return result.stderr_text;
}

// A connection of the perch's owner to its spool.
class OwnersConnection {
 public:
  explicit OwnersConnection(const fs::path& spool) {
    VOR_ASSERT(sqlite3_open(spool.c_str(), &db_) == SQLITE_OK);
  }
  ~OwnersConnection() { close(); }
  // Ends whatever the owner held.
  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
  OwnersConnection(const OwnersConnection&) = delete;
  OwnersConnection& operator=(const OwnersConnection&) = delete;
  void run(const char* sql) {
    VOR_ASSERT_MSG(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK,
                   std::string(sql) + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// zem's home lock taken by another process that is then stopped, as a run
// stopped in a debugger or suspended with its terminal would be.
class StoppedLockHolder {
 public:
  StoppedLockHolder(const fs::path& home, const fs::path& scratch) {
    const fs::path ready = scratch / "holder-ready";
    const fs::path pid_file = scratch / "holder-pid";
    fs::remove(ready);
    fs::remove(pid_file);
    std::variant<suite::ChildProcess, suite::StartError> started =
        suite::ChildProcess::spawn({"/bin/sh", "-c", "\"$0\" \"$1\" \"$2\" & echo $! >\"$3\"; wait",
                                    suite::sibling_executable("zem_lock_holder").string(),
                                    home.string(), ready.string(), pid_file.string()},
                                   suite::process_environment());
    if (const auto* error = std::get_if<suite::StartError>(&started)) {
      VOR_FAIL("cannot start zem_lock_holder: " + error->diagnostic());
    }
    shell_.emplace(std::move(std::get<suite::ChildProcess>(started)));
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(ready)) {
      VOR_ASSERT_MSG(std::chrono::steady_clock::now() < give_up_at, "no lock holder");
      std::this_thread::sleep_for(milliseconds(5));
    }
    // The shell writes the pid as the holder starts: both must be there.
    std::string pid_text;
    while ((pid_text = suite::read_whole_file(pid_file).value_or("")).find('\n') ==
           std::string::npos) {
      VOR_ASSERT_MSG(std::chrono::steady_clock::now() < give_up_at, "no lock holder's pid");
      std::this_thread::sleep_for(milliseconds(5));
    }
    pid_ = static_cast<pid_t>(std::stol(pid_text));
    VOR_ASSERT(pid_ > 0 && ::kill(pid_, SIGSTOP) == 0);
  }
  ~StoppedLockHolder() { release(); }
  StoppedLockHolder(const StoppedLockHolder&) = delete;
  StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

  void release() {
    if (shell_) {
      ::kill(pid_, SIGKILL);
      shell_->wait();
      shell_.reset();
    }
  }

 private:
  std::optional<suite::ChildProcess> shell_;
  pid_t pid_ = 0;
};

VOR_TEST("stress::an_obstacle_that_stays_costs_each_turn_a_short_wait_and_one_line_in_all") {
  // Each obstacle is raised on a home with an upgrade pending; `raise`
  // returns what lifts it.
  struct Obstacle {
    const char* name;
    std::function<std::function<void()>(const fs::path& home, const fs::path& scratch)> raise;
  };
  const auto spool_of = [](const fs::path& home) {
    return home / "brevan" / "test-zem" / "spool.db";
  };
  const Obstacle obstacles[] = {
      {"the home lock held by a stopped process",
       [](const fs::path& home, const fs::path& scratch) -> std::function<void()> {
         auto holder = std::make_shared<StoppedLockHolder>(home, scratch);
         return [holder] { holder->release(); };
       }},
      {"the spool held in a BEGIN EXCLUSIVE transaction",
       [&](const fs::path& home, const fs::path&) -> std::function<void()> {
         auto owner = std::make_shared<OwnersConnection>(spool_of(home));
         owner->run("BEGIN EXCLUSIVE");
         return [owner] { owner->close(); };
       }},
      {"the spool held with locking_mode=EXCLUSIVE",
       [&](const fs::path& home, const fs::path&) -> std::function<void()> {
         auto owner = std::make_shared<OwnersConnection>(spool_of(home));
         owner->run(
             "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE IF NOT EXISTS owners_own (x);"
             " INSERT INTO owners_own VALUES (1);");
         return [owner] { owner->close(); };
       }},
      {"a long read transaction in rollback-journal mode",
       [&](const fs::path& home, const fs::path&) -> std::function<void()> {
         auto owner = std::make_shared<OwnersConnection>(spool_of(home));
         // The reader's shared lock lets zem begin its write but not commit it.
         owner->run("CREATE TABLE IF NOT EXISTS owners_own (x); BEGIN; SELECT * FROM owners_own;");
         return [owner] { owner->close(); };
       }},
  };
  const std::vector<std::string> sessions = {"test-session", "session-2"};
  for (const Obstacle& obstacle : obstacles) {
    const suite::Sandbox home;
    const suite::Sandbox scratch;
    suite::lay_out_pending_upgrade(home.path());
    for (std::size_t i = 1; i < sessions.size(); ++i) {
      suite::make_listener_perch(home.path(), "perch-" + std::to_string(i), sessions[i]);
    }
    std::function<void()> lift = obstacle.raise(home.path(), scratch.path());
    // Two turns of every session while it stays.
    std::string said;
    for (int turn = 0; turn < 2; ++turn) {
      for (const std::string& session : sessions) {
        said += timed_hook(home.path(), scratch.path(), session, obstacle.name);
      }
    }
    VOR_ASSERT_EQ(line_count(said), std::size_t{1}, std::string(obstacle.name) + ": " + said);
    // While it stays the notice waits, or goes to another session's live
    // perch once the held one kept refusing it (its spool cannot be read now).
    long long elsewhere = 0;
    for (std::size_t i = 1; i < sessions.size(); ++i) {
      elsewhere += suite::spool_count(home.path(), "perch-" + std::to_string(i));
    }
    VOR_ASSERT_MSG(elsewhere <= 1, obstacle.name);

    // Gone: the very next Stop hook, of any session, delivers once, quietly.
    lift();
    VOR_ASSERT_EQ(timed_hook(home.path(), scratch.path(), "session-2", obstacle.name),
                  std::string(), obstacle.name);
    long long delivered = 0;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      delivered +=
          suite::spool_count(home.path(), i == 0 ? "test-zem" : "perch-" + std::to_string(i));
    }
    VOR_ASSERT_EQ(delivered, 1LL, obstacle.name);
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                  std::string(stress::kNewVersion), obstacle.name);
    // A later episode is said again.
    std::function<void()> again = obstacle.raise(home.path(), scratch.path());
    suite::write_sentinel(home.path(), stress::kOldVersion);
    VOR_ASSERT_EQ(
        line_count(timed_hook(home.path(), scratch.path(), "test-session", obstacle.name)),
        std::size_t{1}, obstacle.name);
    again();
  }
}

VOR_TEST("stress::twelve_sessions_stopping_at_once_at_an_upgrade_each_end_within_the_bound") {
  const suite::Sandbox home;
  const suite::Sandbox scratch;
  suite::lay_out_pending_upgrade(home.path());
  std::vector<suite::UniqueFd> inputs;
  std::vector<std::unique_ptr<stress::RawZem>> runs;
  const suite::UniqueFd sink = stress::open_output(scratch.path() / "stderr");
  for (int i = 0; i < 12; ++i) {
    const std::string session = i == 0 ? "test-session" : "session-" + std::to_string(i);
    if (i != 0) {
      suite::make_listener_perch(home.path(), "perch-" + std::to_string(i), session);
    }
    const fs::path input = scratch.path() / (session + ".json");
    suite::write_file(input, "{\"session_id\":\"" + session + "\"}");
    inputs.push_back(stress::open_input(input));
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    stress::RawZemRun run;
    run.args = {"hook-idle"};
    run.home = home.path();
    run.fds = {inputs[static_cast<std::size_t>(i)].get(), sink.get(), sink.get()};
    runs.push_back(std::make_unique<stress::RawZem>(run));
  }
  for (auto& run : runs) {
    VOR_ASSERT_EQ(run->wait(std::chrono::seconds(30)), 0);
  }
  const long long took = elapsed_ms(start);
  VOR_ASSERT_MSG(took < 2 * kBound.count(), "all twelve took " + std::to_string(took) + " ms");
  long long delivered = suite::spool_count(home.path(), "test-zem");
  for (int i = 1; i < 12; ++i) {
    delivered += suite::spool_count(home.path(), "perch-" + std::to_string(i));
  }
  VOR_ASSERT_EQ(delivered, 1LL);
  const std::string said = suite::read_whole_file(scratch.path() / "stderr").value_or("");
  VOR_ASSERT_MSG(line_count(said) <= 1, said);
}

// zem's standard input as a pipe whose writer is this test: `write` runs on a
// thread of its own once zem has started; the test keeps no read end, so a
// write after zem closed its end fails with EPIPE.
struct PipedRun {
  int code = -1;
  long long took = 0;
  bool writer_met_a_closed_pipe = false;
  std::string stderr_text;
};

PipedRun run_with_piped_input(const fs::path& home, const fs::path& scratch,
                              const std::function<bool(int)>& write) {
  ::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  VOR_ASSERT(suite::open_cloexec_pipe(ends) == 0);
  suite::UniqueFd read_end(ends[0]);
  suite::UniqueFd write_end(ends[1]);
  const suite::UniqueFd err = stress::open_output(scratch / "stderr");
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  run.fds = {read_end.get(), err.get(), err.get()};
  const auto start = std::chrono::steady_clock::now();
  stress::RawZem zem(run);
  read_end.reset();
  PipedRun result;
  std::thread writer([&] { result.writer_met_a_closed_pipe = !write(write_end.get()); });
  result.code = zem.wait(std::chrono::seconds(30));
  result.took = elapsed_ms(start);
  writer.join();
  result.stderr_text = suite::read_whole_file(scratch / "stderr").value_or("");
  return result;
}

// Writes all of `bytes`; false when the reader had gone.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

VOR_TEST("stress::any_input_a_host_writes_is_taken_within_the_bound") {
  // A host's real input: the session's last reply, megabytes of escaped
  // non-ASCII text with a lone surrogate escape, around the members zem reads.
  // Under a sanitizer, whose checks make reading it several times slower, 2 MiB.
  const std::size_t reply_size = (stress::kSanitized ? 2 : 16) * 1024 * 1024;
  std::string reply;
  while (reply.size() < reply_size) {
    reply += "r\\u00e9ponse \xc3\xa9t\xc3\xa9 \\ud83d \\\"quoted\\\" ";
  }
  const std::string large = R"({"session_id":"test-session","transcript_path":"/t.jsonl",)"
                            R"("cwd":"/w","hook_event_name":"Stop","stop_hook_active":false,)"
                            R"("last_assistant_message":")" +
                            reply + "\"}\n";
  const std::string small_input(suite::SESSION_INPUT);
  struct Case {
    const char* name;
    bool pending;  // an upgrade pending, else the silent answer
    std::function<bool(int)> write;
    long long rows;
    std::size_t lines;
  };
  const auto written = [](std::string bytes) {
    return [bytes](int fd) { return write_all(fd, bytes); };
  };
  const auto then_held_open = [](std::string bytes) {
    return [bytes](int fd) {
      const bool all = write_all(fd, bytes);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      return all;
    };
  };
  const Case cases[] = {
      {"the large reply, an upgrade pending", true, written(large), 1, 0},
      {"the large reply, the silent answer", false, written(large), 0, 0},
      {"the large reply in slow pieces", true,
       [&](int fd) {
         for (std::size_t at = 0; at < large.size(); at += 1024 * 1024) {
           if (!write_all(fd, std::string_view(large).substr(at, 1024 * 1024))) {
             return false;
           }
           std::this_thread::sleep_for(milliseconds(2));
         }
         return true;
       },
       1, 0},
      {"held open after the value", true, then_held_open(small_input), 1, 0},
      {"never written, held open, an upgrade pending", true, then_held_open(""), 0, 1},
      {"never written, held open, the silent answer", false, then_held_open(""), 0, 0},
      {"cut short, held open", true, then_held_open("{\"session_id\":\"te"), 0, 1},
      {"not JSON", true, written("session_id=test-session\n"), 0, 1},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    const suite::Sandbox scratch;
    suite::lay_out_pending_upgrade(home.path());
    if (!c.pending) {
      suite::write_sentinel(home.path(), stress::kNewVersion);
    }
    const PipedRun run = run_with_piped_input(home.path(), scratch.path(), c.write);
    VOR_ASSERT_EQ(run.code, 0, c.name);
    VOR_ASSERT_MSG(run.took < kBound.count(),
                   std::string(c.name) + " took " + std::to_string(run.took) + " ms");
    VOR_ASSERT_MSG(!run.writer_met_a_closed_pipe,
                   std::string(c.name) + ": the host's write met a closed pipe");
    VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), c.rows, c.name + run.stderr_text);
    VOR_ASSERT_EQ(line_count(run.stderr_text), c.lines,
                  c.name + std::string(": ") + run.stderr_text);
  }
}

VOR_TEST("stress::a_run_held_past_the_hard_deadline_ends_itself_with_one_line") {
  const auto strace = stress::usable_strace();
  if (!strace) {
    return;
  }
  const stress::PendingHome home;
  const suite::Sandbox scratch;
  // Held right after the deadline is armed, for longer than it, as a hung
  // file system would hold it.
  stress::RawZemRun run = stress::traced_run(*strace, "inject=setitimer:delay_exit=2500000");
  run.args = {"hook-idle"};
  run.home = home.path();
  const suite::UniqueFd in = stress::open_input(stress::stop_hook_input(home.path()));
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch.path());
  VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  VOR_ASSERT_EQ(result.stdout_text, std::string());
  VOR_ASSERT_EQ(result.stderr_text,
                std::string("zem: hook-idle: still running after 2000 ms; ended here, anything "
                            "pending waits for a later Stop hook\n"));
  // Ended before it did anything: the next Stop hook delivers, once.
  VOR_ASSERT_EQ(timed_hook(home.path(), scratch.path(), "test-session", "after the deadline"),
                std::string());
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 1LL);
}

}  // namespace
