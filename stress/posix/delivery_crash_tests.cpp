// Emitting runs stopped at each step of a delivery, made deterministic from
// outside: strace holds zem at one system call and the test kills it there.
// Whatever happens to the home next (another session's Stop hook, backup
// tools touching the sentinel), the home ends with exactly one notice.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "raw_zem.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "unique_fd.hpp"

namespace {

namespace fs = std::filesystem;

// Limits the polling for a step and, in the lock test, the wait for each run to end.
constexpr std::chrono::seconds kRunLimit{30};
// Its presence in the home tells the tests that a delivery has been staged; after a finished
// delivery it must be gone.
constexpr const char* kStagedName = ".zem-staged-version.json";

using stress::traced_run;
using stress::usable_strace;

// One Stop hook with the Stop-hook input `input`, run to its end; its stderr.
std::string run_hook(const fs::path& home, const fs::path& input, const fs::path& scratch) {
  const suite::UniqueFd in = stress::open_input(input);
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  VOR_ASSERT_EQ(result.stdout_text, std::string());
  // Handed back unchecked: callers that expect a quiet run compare it with an empty string, the
  // others use it in their messages.
  return result.stderr_text;
}

struct Window {
  const char* name;
  const char* inject;  // strace's -e inject=... for the call zem is held at
  // True once zem is held there (the step before it is done).
  bool (*reached)(const fs::path& home);
};

// The first Stop hook of test-session held with its record staged, not yet
// flushed into the home.
constexpr Window kStaged{"staged in test-zem", "inject=fsync:delay_enter=20000000:when=1",
                         [](const fs::path& home) { return fs::exists(home / kStagedName); }};
// Held with the notice enqueued in test-zem, the sentinel not yet replaced
// (which is also what a power cut that loses the rename leaves).
constexpr Window kEnqueued{
    "enqueued, sentinel not replaced", "inject=renameat:delay_enter=20000000:when=2",
    [](const fs::path& home) { return suite::spool_count(home, "test-zem") == 1; }};

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Runs one Stop hook reading `input`, held at `window` until it is reached,
// then kills it.
void kill_held_hook(const fs::path& strace, const fs::path& home, const fs::path& input,
                    const fs::path& scratch, const Window& window, const Env& env,
                    const std::string& label) {
  const suite::UniqueFd in = stress::open_input(input);
  const suite::UniqueFd sink = stress::open_output(scratch / "held-stderr");
  stress::RawZemRun held = traced_run(strace, window.inject);
  held.args = {"hook-idle"};
  held.home = home;
  for (const auto& edit : env) {
    held.env.push_back(edit);
  }
  held.fds = {in.get(), sink.get(), sink.get()};
  stress::RawZem zem(held);
  const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
  while (!window.reached(home)) {
    VOR_ASSERT_MSG(!zem.ended(), label + ": zem ended before reaching " + window.name + ": " +
                                     suite::read_whole_file(scratch / "held-stderr").value_or(""));
    VOR_ASSERT_MSG(std::chrono::steady_clock::now() < give_up, label + ": never reached");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  zem.kill();
}

// Runs one Stop hook of `session` held at `window` until it is reached, then
// kills it; without `window`, runs it to its end.
void hook_killed_at(const fs::path& strace, const fs::path& home, const fs::path& scratch,
                    const std::string& session, const Window* window, const Env& env,
                    const std::string& label) {
  const fs::path input = scratch / ("input-" + session + ".json");
  suite::write_file(input, "{\"session_id\":\"" + session + "\"}");
  if (window != nullptr) {
    kill_held_hook(strace, home, input, scratch, *window, env, label);
    return;
  }
  const suite::UniqueFd in = stress::open_input(input);
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  run.env = env;
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  VOR_ASSERT_EQ(result.code, 0, label + "; stderr: " + result.stderr_text);
}

struct Aftermath {
  const char* name;
  std::optional<std::string> session;  // of the next Stop hook
  std::function<void(const fs::path& home)> touch_files;
  bool rewind = false;  // version-remind back to the old version first
  // The staged perch goes with whatever it held; nothing tells whether that
  // was the notice, so no second one comes.
  bool perch_removed = false;
};

// Both perches are summed, so a notice counts wherever it landed, and one copy in each shows up as
// 2.
long long notices(const fs::path& home) {
  return suite::spool_count(home, "test-zem") + suite::spool_count(home, "other-zem");
}

}  // namespace

VOR_TEST("stress::a_delivery_killed_at_any_step_is_finished_once_by_any_session") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  const Window windows[] = {
      kStaged,
      // zem's tables are made before staging, with a journal of their own.
      {"inside the spool commit", "inject=fdatasync:delay_enter=20000000:when=3",
       [](const fs::path& home) {
         return fs::exists(home / kStagedName) &&
                fs::exists(home / "brevan" / "test-zem" / "spool.db-journal");
       }},
      kEnqueued,
  };
  const auto nothing = [](const fs::path&) {};
  const Aftermath aftermaths[] = {
      {"the same session", "test-session", nothing},
      {"another session with its own perch", "other-session", nothing},
      {"a Stop hook without a session", std::nullopt, nothing},
      {"the sentinel touched, chmod-ed and hard-linked, then the same session", "test-session",
       [](const fs::path& home) {
         const fs::path sentinel = home / "last-seen-version.json";
         fs::last_write_time(sentinel, fs::file_time_type::clock::now() + std::chrono::hours(1));
         fs::permissions(sentinel, fs::perms::owner_read | fs::perms::owner_write);
         fs::create_hard_link(sentinel, home / "last-seen-version.json.bak");
       }},
      {"the staged perch removed, then another session", "other-session",
       [](const fs::path& home) { fs::remove_all(home / "brevan" / "test-zem"); }, false, true},
      {"a rewind by version-remind, then the same session: a fresh delivery", "test-session",
       nothing, true},
  };
  for (const Window& window : windows) {
    for (const Aftermath& aftermath : aftermaths) {
      const std::string label = std::string(window.name) + ", then " + aftermath.name;
      const stress::PendingHome home;
      const suite::Sandbox scratch;
      suite::make_listener_perch(home.path(), "other-zem", "other-session");

      kill_held_hook(*strace, home.path(), stress::stop_hook_input(home.path()), scratch.path(),
                     window, {}, label);
      const long long before = notices(home.path());
      VOR_ASSERT_EQ(before <= 1, true, label + ": at most one notice after the kill");
      // Only a rewind brings the notice back; otherwise the home gets one in all.
      const long long expected = aftermath.rewind ? before + 1 : aftermath.perch_removed ? 0 : 1;

      aftermath.touch_files(home.path());
      if (aftermath.rewind) {
        stress::RawZemRun remind;
        remind.args = {"version-remind", std::string(stress::kOldVersion)};
        remind.home = home.path();
        const stress::RawZemResult result = stress::run_raw_zem(remind, -1, scratch.path());
        VOR_ASSERT_EQ(result.code, 0, label + "; stderr: " + result.stderr_text);
      }
      fs::path input = scratch.path() / "input.json";
      suite::write_file(input, aftermath.session ? "{\"session_id\":\"" + *aftermath.session + "\"}"
                                                 : std::string("{}"));
      const std::string stderr_text = run_hook(home.path(), input, scratch.path());
      VOR_ASSERT_EQ(notices(home.path()), expected, label + "; stderr: " + stderr_text);
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                    std::string(stress::kNewVersion), label);
      // Once delivered, every later Stop hook is quiet, whatever its session.
      suite::write_file(input, "{\"session_id\":\"other-session\"}");
      VOR_ASSERT_EQ(run_hook(home.path(), input, scratch.path()), std::string(), label);
      VOR_ASSERT_EQ(notices(home.path()), expected, label);
      for (const auto& entry : fs::directory_iterator(home.path())) {
        const std::string name = entry.path().filename().string();
        VOR_ASSERT_MSG(name != kStagedName && name.rfind(".zem-tmp-", 0) != 0,
                       label + ": left behind: " + name);
      }
    }
  }
}

VOR_TEST("stress::a_run_holding_the_lock_keeps_every_other_run_out") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // The first run is held for a second right after staging, the lock held;
  // a run from another session started meanwhile waits a moment for it, then
  // leaves the notice to the holder, with one line.
  const stress::PendingHome home;
  const suite::Sandbox scratch;
  suite::make_listener_perch(home.path(), "other-zem", "other-session");
  suite::write_file(scratch.path() / "other.json", "{\"session_id\":\"other-session\"}");

  const suite::UniqueFd first_in = stress::open_input(stress::stop_hook_input(home.path()));
  const suite::UniqueFd second_in = stress::open_input(scratch.path() / "other.json");
  const suite::UniqueFd sink = stress::open_output(scratch.path() / "stderr");
  const suite::UniqueFd second_sink = stress::open_output(scratch.path() / "second-stderr");
  stress::RawZemRun held = traced_run(*strace, "inject=fsync:delay_enter=1000000:when=1");
  held.args = {"hook-idle"};
  held.home = home.path();
  held.fds = {first_in.get(), sink.get(), sink.get()};
  stress::RawZem first(held);
  while (!fs::exists(home.path() / kStagedName)) {
    VOR_ASSERT_MSG(!first.ended(), "the first run ended before staging");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stress::RawZemRun other;
  other.args = {"hook-idle"};
  other.home = home.path();
  other.fds = {second_in.get(), second_sink.get(), second_sink.get()};
  stress::RawZem second(other);
  VOR_ASSERT_EQ(second.wait(kRunLimit), 0);
  VOR_ASSERT_MSG(!first.ended(), "the second run waited out the holder");
  VOR_ASSERT_EQ(notices(home.path()), 0LL, "the second run went past a held lock");
  const std::string said = suite::read_whole_file(scratch.path() / "second-stderr").value_or("");
  VOR_ASSERT_MSG(said.find("held the lock") != std::string::npos &&
                     std::count(said.begin(), said.end(), '\n') == 1,
                 said);
  VOR_ASSERT_EQ(first.wait(kRunLimit), 0);
  VOR_ASSERT_EQ(notices(home.path()), 1LL,
                suite::read_whole_file(scratch.path() / "stderr").value_or(""));
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 1LL, "the first run's perch has it");
}

namespace {

// Lays out one pending upgrade in `home` and a listener perch for each of
// `listeners` (perch, session), then kills test-session's Stop hook at `window`.
void interrupt_first_delivery(
    const fs::path& strace, const fs::path& home, const fs::path& scratch, const Window& window,
    std::initializer_list<std::pair<const char*, const char*>> listeners = {}) {
  suite::lay_out_pending_upgrade(home);
  for (const auto& [perch, session] : listeners) {
    suite::make_listener_perch(home, perch, session);
  }
  hook_killed_at(strace, home, scratch, "test-session", &window, {}, "setup");
}

// Looks at the top level of the home only. Other names pass, so the back-off file of the
// locked-spool test is checked there separately.
void assert_nothing_staged(const fs::path& home, const std::string& label) {
  for (const auto& entry : fs::directory_iterator(home)) {
    const std::string name = entry.path().filename().string();
    VOR_ASSERT_MSG(name != kStagedName && name.rfind(".zem-tmp-", 0) != 0,
                   label + ": left behind: " + name);
  }
}

// The rows of `perch`'s spool that announce a version change, oldest first.
std::vector<std::string> notice_bodies(const fs::path& home, const std::string& perch) {
  // Bodies come back in id order, so that the caller can match the i-th notice with its i-th
  // expected transition. A spool that cannot be opened or queried gives an empty list, which the
  // caller's size check then reports.
  std::vector<std::string> bodies;
  const fs::path path = home / "brevan" / perch / "spool.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT body FROM messages ORDER BY id", -1, &rows, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(rows) == SQLITE_ROW) {
        // SQLite's text pointer is valid only until the next step or finalize, so the body is
        // copied into a string at once.
        bodies.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
      }
    }
    // Finalizing comes before closing, because sqlite3_close refuses a connection with open
    // statements. A statement that failed to prepare is null, which finalize accepts.
    sqlite3_finalize(rows);
  }
  // A failed open normally still hands out a handle, so the close stands outside the success
  // branch.
  sqlite3_close(db);
  return bodies;
}

}  // namespace

VOR_TEST("stress::a_pending_delivery_whose_perch_ended_moves_once_whatever_the_crash") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // The first Stop hook stages into test-zem and is killed before the
  // enqueue (or, with a spool that is not a database, stages nothing there);
  // then the host ends that session, and the next Stop hook comes from
  // other-session. A perch removed instead is not ended but gone, with
  // whatever it held (the sweep below).
  struct Ending {
    const char* name;
    std::function<void(const fs::path& perch)> apply;
    bool before_first_run = false;
  };
  const Ending endings[] = {
      {"ready and info.json removed",
       [](const fs::path& perch) {
         fs::remove(perch / "ready");
         fs::remove(perch / "info.json");
       }},
      {"ready removed", [](const fs::path& perch) { fs::remove(perch / "ready"); }},
      {"info.json names another session",
       [](const fs::path& perch) {
         suite::write_file(perch / "info.json", "{\"session_id\":\"a-later-session\"}");
       }},
      {"a spool.db that is not a database, beside a live perch",
       [](const fs::path& perch) { suite::write_file(perch / "spool.db", std::string(4096, 'x')); },
       true},
  };
  const Window staged{
      "the move staged, not yet flushed", "inject=fsync:delay_enter=20000000:when=1",
      [](const fs::path& home) {
        return suite::read_whole_file(home / kStagedName).value_or("").find("other-zem") !=
               std::string::npos;
      }};
  const Window committing{
      "inside the moved delivery's commit", "inject=fdatasync:delay_enter=20000000:when=3",
      [](const fs::path& home) {
        return suite::read_whole_file(home / kStagedName).value_or("").find("other-zem") !=
                   std::string::npos &&
               fs::exists(home / "brevan/other-zem/spool.db-journal");
      }};
  const Window renaming{"enqueued in the new perch, sentinel not replaced",
                        "inject=renameat:delay_enter=20000000:when=2", [](const fs::path& home) {
                          return suite::spool_count(home, "other-zem") == 1;
                        }};
  const Window* moves[] = {nullptr, &staged, &committing, &renaming};
  for (const Ending& ending : endings) {
    for (const Window* move : moves) {
      const std::string label =
          std::string(ending.name) + ", the move " +
          (move != nullptr ? std::string("killed: ") + move->name : std::string("run to its end"));
      const suite::Sandbox home;
      const suite::Sandbox scratch;
      suite::lay_out_pending_upgrade(home.path());
      suite::make_listener_perch(home.path(), "other-zem", "other-session");
      const fs::path perch = home.path() / "brevan" / "test-zem";
      if (ending.before_first_run) {
        ending.apply(perch);
        hook_killed_at(*strace, home.path(), scratch.path(), "test-session", nullptr, {}, label);
      } else {
        hook_killed_at(*strace, home.path(), scratch.path(), "test-session", &kStaged, {}, label);
        ending.apply(perch);
      }
      VOR_ASSERT_EQ(notices(home.path()), 0LL, label + ": nothing delivered yet");
      hook_killed_at(*strace, home.path(), scratch.path(), "other-session", move, {}, label);
      // Whoever comes next (here the session whose perch ended, or another),
      // the notice lands once, in the live perch.
      fs::path input = scratch.path() / "next.json";
      suite::write_file(input, "{\"session_id\":\"other-session\"}");
      run_hook(home.path(), input, scratch.path());
      VOR_ASSERT_EQ(suite::spool_count(home.path(), "other-zem"), 1LL, label);
      VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 0LL, label);
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                    std::string(stress::kNewVersion), label);
      VOR_ASSERT_EQ(run_hook(home.path(), input, scratch.path()), std::string(), label);
      assert_nothing_staged(home.path(), label);
    }
  }
}

VOR_TEST("stress::a_newer_release_after_a_crash_never_announces_a_release_twice") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // A delivery to `staged` is killed at one step; the next Stop hook runs
  // `next`. Each release is announced once: the notices' transitions chain.
  struct Case {
    const char* staged;
    const Window* killed;
    const char* next;
    std::vector<std::string> transitions;  // "FROM -> TO" of each notice, in order
    const char* sentinel;
  };
  const Case cases[] = {
      {"1.10.10", &kEnqueued, "1.11.0", {"1.10.9 -> 1.10.10", "1.10.10 -> 1.11.0"}, "1.11.0"},
      {"1.10.10-rc.1",
       &kEnqueued,
       "1.10.10",
       {"1.10.9 -> 1.10.10-rc.1", "1.10.10-rc.1 -> 1.10.10"},
       "1.10.10"},
      {"1.10.10", &kStaged, "1.11.0", {"1.10.9 -> 1.11.0"}, "1.11.0"},
      {"1.11.0", &kEnqueued, "1.10.10", {"1.10.9 -> 1.11.0"}, "1.11.0"},
      {"1.11.0", &kStaged, "1.10.10", {"1.10.9 -> 1.10.10"}, "1.10.10"},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.staged) + " killed at " + c.killed->name + ", then " + c.next;
    const suite::Sandbox home;
    const suite::Sandbox scratch;
    suite::lay_out_pending_upgrade(home.path());
    hook_killed_at(*strace, home.path(), scratch.path(), "test-session", c.killed,
                   {{"VOR_OVERRIDE_PKG_VERSION", c.staged}}, label);
    hook_killed_at(*strace, home.path(), scratch.path(), "test-session", nullptr,
                   {{"VOR_OVERRIDE_PKG_VERSION", c.next}}, label);
    const std::vector<std::string> bodies = notice_bodies(home.path(), "test-zem");
    VOR_ASSERT_EQ(bodies.size(), c.transitions.size(), label);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      const std::string from = c.transitions[i].substr(0, c.transitions[i].find(' '));
      const std::string to = c.transitions[i].substr(c.transitions[i].rfind(' ') + 1);
      VOR_ASSERT_MSG(
          bodies[i].find(from) != std::string::npos && bodies[i].find(to) != std::string::npos,
          label + ": notice " + std::to_string(i) + " is not " + c.transitions[i] + ": " +
              bodies[i]);
    }
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"), std::string(c.sentinel),
                  label);
    assert_nothing_staged(home.path(), label);
  }
}

VOR_TEST("stress::a_committed_notice_is_flushed_through_the_journals_removal") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // Only flushed writes survive a power cut: the removal of the rollback
  // journal (the commit itself) must be followed by a flush of its directory
  // before zem ends, or the cut rolls the notice back and it comes again.
  const stress::PendingHome home;
  const suite::Sandbox scratch;
  const fs::path log = scratch.path() / "strace.log";
  const suite::UniqueFd in = stress::open_input(stress::stop_hook_input(home.path()));
  stress::RawZemRun run =
      stress::logged_run(*strace, "openat,unlink,unlinkat,fsync,fdatasync,exit_group", log);
  run.args = {"hook-idle"};
  run.home = home.path();
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch.path());
  VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 1LL);
  const std::string trace = suite::read_whole_file(log).value_or("");
  const std::size_t removal = trace.find("spool.db-journal\")");
  const std::size_t unlink_at = trace.rfind("unlink", removal);
  VOR_ASSERT_MSG(removal != std::string::npos && unlink_at != std::string::npos &&
                     trace.find('\n', unlink_at) > removal,
                 "no removal of the journal seen:\n" + trace);
  const std::string after = trace.substr(removal);
  const std::string perch = (fs::canonical(home.path()) / "brevan" / "test-zem").string() + "\"";
  const std::size_t opened = after.find(perch);
  VOR_ASSERT_MSG(opened != std::string::npos, "the perch directory is not opened after:\n" + after);
  const std::size_t fd_at = after.find("= ", opened);
  const std::string fd = after.substr(fd_at + 2, after.find('\n', fd_at) - fd_at - 2);
  const std::size_t flushed =
      std::min(after.find("fsync(" + fd + ")"), after.find("fdatasync(" + fd + ")"));
  VOR_ASSERT_MSG(flushed != std::string::npos && flushed < after.find("exit_group"),
                 "the journal's removal is not flushed before zem ends:\n" + after);
}

namespace {

// The system calls that change what is on disk. A run killed on entering one
// leaves exactly what the calls before it wrote, so killing it at each in
// turn reaches every state a crash of that run can leave.
constexpr const char* kDiskCalls =
    "write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,ftruncate";

struct KillPoint {
  std::string call;
  int occurrence;  // 1 for the first call of that name
};

// The disk-changing calls `run` makes, in order, when it runs to its end in
// a copy of `home`.
std::vector<KillPoint> kill_points_of(const fs::path& strace, stress::RawZemRun run,
                                      const fs::path& home, const fs::path& input,
                                      const fs::path& scratch) {
  const suite::Sandbox copy;
  fs::copy(home, copy.path(), fs::copy_options::recursive);
  const fs::path log = scratch / "calls.log";
  const stress::RawZemRun logged = stress::logged_run(strace, kDiskCalls, log);
  run.wrapper = logged.wrapper;
  run.env.insert(run.env.end(), logged.env.begin(), logged.env.end());
  run.home = copy.path();
  const suite::UniqueFd in = stress::open_input(input);
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  std::vector<KillPoint> points;
  std::map<std::string, int> seen;
  std::istringstream lines(suite::read_whole_file(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    // "PID name(...": resumed halves of a call are not calls of their own.
    const std::size_t name_at = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', name_at);
    if (name_at == std::string::npos || paren == std::string::npos ||
        line.find("resumed>") != std::string::npos) {
      continue;
    }
    const std::string call = line.substr(name_at, paren - name_at);
    points.push_back({call, ++seen[call]});
  }
  VOR_ASSERT_MSG(points.size() > 2, "too few calls traced: " + std::to_string(points.size()));
  return points;
}

// `run` in `home`, killed on entering `point`.
void run_killed_at(const fs::path& strace, stress::RawZemRun run, const fs::path& home,
                   const fs::path& input, const fs::path& scratch, const KillPoint& point,
                   const std::string& label) {
  const stress::RawZemRun traced = traced_run(
      strace, "inject=" + point.call + ":signal=KILL:when=" + std::to_string(point.occurrence));
  run.wrapper = traced.wrapper;
  run.env.insert(run.env.end(), traced.env.begin(), traced.env.end());
  run.home = home;
  const suite::UniqueFd in = stress::open_input(input);
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  VOR_ASSERT_EQ(result.code, 128 + 9, label + ": not killed there; stderr: " + result.stderr_text);
}

std::string staged_perch(const fs::path& home) {
  const std::string staged = suite::read_whole_file(home / kStagedName).value_or("");
  const std::size_t at = staged.find("\"perch\":\"");
  return at == std::string::npos ? std::string()
                                 : staged.substr(at + 9, staged.find('"', at + 9) - at - 9);
}

}  // namespace

VOR_TEST("stress::a_moving_run_killed_anywhere_then_its_perch_removed_never_repeats_the_notice") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // The delivery was staged in test-zem, whose session then ended; a Stop
  // hook of other-session moves it to other-zem and is killed at each of
  // its disk writes. Then the host removes the perch the record names (or,
  // once it is in force, the one that has the notice) and a third session
  // stops. Nothing in the home tells whether a commit preceded the removal,
  // so the notice may be lost there, but never comes twice.
  const suite::Sandbox base;
  const suite::Sandbox scratch;
  interrupt_first_delivery(*strace, base.path(), scratch.path(), kStaged,
                           {{"other-zem", "other-session"}, {"third-zem", "third-session"}});
  fs::remove(base.path() / "brevan" / "test-zem" / "ready");
  const fs::path other = scratch.path() / "input-other-session.json";
  const fs::path third = scratch.path() / "input-third-session.json";
  suite::write_file(other, "{\"session_id\":\"other-session\"}");
  suite::write_file(third, "{\"session_id\":\"third-session\"}");

  stress::RawZemRun moving;
  moving.args = {"hook-idle"};
  const std::vector<KillPoint> points =
      kill_points_of(*strace, moving, base.path(), other, scratch.path());
  for (const KillPoint& point : points) {
    const std::string label = "killed at " + point.call + " #" + std::to_string(point.occurrence);
    const suite::Sandbox home;
    fs::copy(base.path(), home.path(), fs::copy_options::recursive);
    run_killed_at(*strace, moving, home.path(), other, scratch.path(), point, label);
    const long long before = notices(home.path());
    VOR_ASSERT_EQ(before <= 1, true, label);
    const std::string named = staged_perch(home.path());
    fs::remove_all(home.path() / "brevan" / (named.empty() ? "other-zem" : named));
    run_hook(home.path(), third, scratch.path());
    const long long after = suite::spool_count(home.path(), "third-zem");
    VOR_ASSERT_EQ(before + after <= 1, true, label + ": delivered twice");
    // A notice lost is lost only where the removed perch could have had it.
    VOR_ASSERT_MSG(before + after == 1 || !named.empty(), label + ": lost");
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                  std::string(stress::kNewVersion), label);
    VOR_ASSERT_EQ(run_hook(home.path(), third, scratch.path()), std::string(), label);
    assert_nothing_staged(home.path(), label);
  }
  harness::write_out(std::to_string(points.size()) + " kill points\n");
}

VOR_TEST("stress::a_version_remind_killed_anywhere_after_an_interrupted_delivery_repeats_nothing") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // A Stop hook enqueued the notice and was killed before its rename; then
  // version-remind runs, killed at each of its disk writes, and the same
  // session stops again. Reminding the running version must leave one
  // notice; a rewind to the old one brings it back once, and only when the
  // remind finished.
  const suite::Sandbox base;
  const suite::Sandbox scratch;
  interrupt_first_delivery(*strace, base.path(), scratch.path(), kEnqueued);
  VOR_ASSERT_MSG(fs::exists(base.path() / kStagedName), "the record is staged");
  const fs::path input = scratch.path() / "input-test-session.json";
  const fs::path no_input = scratch.path() / "empty";
  suite::write_file(no_input, "");

  for (const std::string_view version : {stress::kNewVersion, stress::kOldVersion}) {
    const bool rewind = version == stress::kOldVersion;
    stress::RawZemRun remind;
    remind.args = {"version-remind", std::string(version)};
    std::vector<KillPoint> points =
        kill_points_of(*strace, remind, base.path(), no_input, scratch.path());
    points.push_back({"", 0});  // and the remind run to its end
    for (const KillPoint& point : points) {
      const std::string label = "version-remind " + std::string(version) +
                                (point.call.empty() ? std::string(" finished")
                                                    : " killed at " + point.call + " #" +
                                                          std::to_string(point.occurrence));
      const suite::Sandbox home;
      fs::copy(base.path(), home.path(), fs::copy_options::recursive);
      if (point.call.empty()) {
        remind.home = home.path();
        const suite::UniqueFd in = stress::open_input(no_input);
        VOR_ASSERT_EQ(stress::run_raw_zem(remind, in.get(), scratch.path()).code, 0, label);
      } else {
        run_killed_at(*strace, remind, home.path(), no_input, scratch.path(), point, label);
      }
      const bool rewound =
          stress::sentinel_version(home.path()) == std::string(stress::kOldVersion) &&
          !fs::exists(home.path() / kStagedName);
      run_hook(home.path(), input, scratch.path());
      const long long expected = rewind && rewound ? 2 : 1;
      VOR_ASSERT_EQ(notices(home.path()), expected, label);
      VOR_ASSERT_MSG(!rewind || !point.call.empty() || expected == 2,
                     label + ": a finished rewind brings the notice back");
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                    std::string(stress::kNewVersion), label);
      // A killed remind's staged file stays until a Stop hook writes again.
      VOR_ASSERT_MSG(!fs::exists(home.path() / kStagedName), label + ": still staged");
    }
  }
}

VOR_TEST("stress::a_spool_made_afresh_after_a_committed_delivery_never_gets_the_notice_again") {
  const auto strace = usable_strace();
  if (!strace) {
    return;
  }
  // A Stop hook committed the notice and was killed before its rename; then
  // the host removes the live perch's spool and makes a new, empty one (a
  // listener starting over). The notice was delivered: the next Stop hook
  // must not deliver it into the new spool.
  const suite::Sandbox home;
  const suite::Sandbox scratch;
  interrupt_first_delivery(*strace, home.path(), scratch.path(), kEnqueued);
  const fs::path spool = home.path() / "brevan" / "test-zem" / "spool.db";
  fs::remove(spool);
  fs::remove(fs::path(spool.string() + "-journal"));
  sqlite3* db = nullptr;
  VOR_ASSERT_EQ(sqlite3_open(spool.c_str(), &db), SQLITE_OK);
  const int made = sqlite3_exec(db,
                                "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " from_id TEXT NOT NULL, body TEXT NOT NULL, created_at TEXT)",
                                nullptr, nullptr, nullptr);
  sqlite3_close(db);
  VOR_ASSERT_EQ(made, SQLITE_OK);
  const fs::path input = scratch.path() / "input-test-session.json";
  const std::string stderr_text = run_hook(home.path(), input, scratch.path());
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 0LL,
                "delivered a second time; stderr: " + stderr_text);
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                std::string(stress::kNewVersion));
}
