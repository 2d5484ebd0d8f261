// A host on a small scale. It installs each release of the plug-in into a
// directory of its own and leaves the old one in place; every session runs the
// release that was current when it started, and each Stop hook is the command
// the release declares, run through the shell with the plug-in root
// substituted, killed at the host's time-out. Sessions of two releases run side
// by side while listeners register, hold their spools, leave or crash, and
// sessions are resumed.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "check_helpers.hpp"
#include "child_process.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "pending_upgrade.hpp"
#include "plugin_hook.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "text.hpp"
#include "unique_fd.hpp"
#include "zem_command.hpp"
#include "zem_process.hpp"

namespace fs = std::filesystem;

namespace {

// Each round is the whole story again: the order in which the concurrent Stop
// hooks take the home differs from round to round.
constexpr int kRounds = 5;

// The version an earlier release left recorded, and the two releases the host
// installs. Their changelogs differ, so the step counts tell which one a
// notice was counted in.
constexpr std::string_view kRecorded = "1.10.6";
constexpr std::string_view kOld = "1.10.9";
constexpr std::string_view kNew = "1.11.0";
constexpr std::string_view kOldChangelog =
    "# Changelog\n\n"
    "## [1.10.9] - 2026-05-15\n\n- 1.10.9.\n\n"
    "## [1.10.8] - 2026-05-14\n\n- 1.10.8.\n\n"
    "## [1.10.7] - 2026-05-13\n\n- 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- 1.10.6.\n";
constexpr std::string_view kNewChangelog =
    "# Changelog\n\n"
    "## [1.11.0] - 2026-07-01\n\n- 1.11.0.\n\n"
    "## [1.10.10] - 2026-06-01\n\n- 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- 1.10.9.\n\n"
    "## [1.10.8] - 2026-05-14\n\n- 1.10.8.\n\n"
    "## [1.10.7] - 2026-05-13\n\n- 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- 1.10.6.\n";

const fs::path kShippedPluginFiles{VOR_PLUGIN_FILES_DIR};

struct Release {
  std::string version;
  fs::path root;
  suite::DeclaredStopHook hook;
};

// A copy of the built zem written through descriptors no child inherits: a
// child that another test thread starts meanwhile would otherwise keep the
// copy open for writing, and every exec of it would fail with ETXTBSY.
void copy_executable(const fs::path& from, const fs::path& to) {
  const suite::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  const suite::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
  VOR_ASSERT_MSG(in.get() >= 0 && out.get() >= 0,
                 "copying " + from.string() + " to " + to.string() + ": " + std::strerror(errno));
  char buffer[64 * 1024];
  for (ssize_t got; (got = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
    VOR_ASSERT_MSG(got > 0 && ::write(out.get(), buffer, static_cast<std::size_t>(got)) == got,
                   "copying " + from.string() + ": " + std::strerror(errno));
  }
}

// Installs release `version` into <cache>/zem/<version>, as the host unpacks
// one. Both releases are the built zem: a release's declared command is the
// one the build ships with VOR_OVERRIDE_PKG_VERSION=<version> in front, so the
// release carries its version as a real one carries it in its binary.
Release install_release(const fs::path& cache, std::string_view version,
                        std::string_view changelog) {
  const fs::path root = cache / "zem" / std::string(version);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "hooks");
  copy_executable(suite::built_zem(), root / "bin" / "zem");
  suite::write_changelog_text(root, changelog);
  const suite::DeclaredStopHook shipped = suite::read_declared_stop_hook(kShippedPluginFiles);
  const nlohmann::json declaration = {
      {"hooks",
       {{"Stop",
         {{{"hooks",
            {{{"type", "command"},
              {"command",
               "VOR_OVERRIDE_PKG_VERSION=" + std::string(version) + " " + shipped.command},
              {"timeout", shipped.timeout.count()}}}}}}}}}};
  suite::write_file(root / "hooks" / "hooks.json", declaration.dump());
  return Release{std::string(version), root, suite::read_declared_stop_hook(root)};
}

struct Session {
  std::string id;
  const Release* release;
};

// The listener of a session: its perch, and a connection to its spool. While
// `hold` lasts, the spool is locked as a listener in the middle of a long
// transaction locks it.
class Listener {
 public:
  Listener(const fs::path& home, std::string perch, std::string_view session, bool wal)
      : home_(home), perch_(std::move(perch)) {
    suite::make_listener_perch(home_, perch_, session);
    const fs::path spool = home_ / "brevan" / perch_ / "spool.db";
    VOR_ASSERT(sqlite3_open(spool.c_str(), &db_) == SQLITE_OK);
    exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    exec(
        "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " from_id TEXT NOT NULL, body TEXT NOT NULL,"
        " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
  }
  ~Listener() { sqlite3_close(db_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void hold() { exec("BEGIN EXCLUSIVE"); }
  void release() { exec("ROLLBACK"); }
  // The listener ends without tidying up: `ready` goes, the rest stays.
  void leave() { fs::remove(home_ / "brevan" / perch_ / "ready"); }

  const std::string& perch() const noexcept { return perch_; }

 private:
  void exec(const char* sql) {
    VOR_ASSERT_MSG(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK,
                   perch_ + ": " + sql + ": " + sqlite3_errmsg(db_));
  }

  fs::path home_;
  std::string perch_;
  sqlite3* db_ = nullptr;
};

struct HookRun {
  std::string session;
  std::string release;
  suite::ExitStatus status = suite::ExitStatus::exited(0);
  bool timed_out = false;
  std::string stdout_text;
  std::string stderr_text;
};

class Host {
 public:
  explicit Host(const fs::path& home) : home_(home) {}

  // The Stop hooks of `sessions`, started at once. The host's time-out fires
  // on the run of `cut_short`, if any, while that run delivers (its record
  // staged), and on any run at its release's declared time-out.
  std::vector<HookRun> turn(const std::vector<const Session*>& sessions,
                            const Session* cut_short = nullptr) {
    struct Running {
      const Session* session;
      suite::ChildProcess child;
      std::chrono::steady_clock::time_point deadline;
      fs::path output;
      std::optional<HookRun> done;
    };
    std::vector<Running> runs;
    for (const Session* session : sessions) {
      const fs::path io = scratch_.path() / (session->id + "-" + std::to_string(++runs_started_));
      suite::write_file(io.string() + ".in", input_for(session->id));
      suite::CliCommand command =
          suite::host_hook_command(session->release->hook.command, session->release->root);
      command.set_env("VOR_HOME", suite::utf8_of(home_))
          .set_env("HOME", suite::utf8_of(home_))
          .remove_env("VOR_OVERRIDE_PKG_VERSION")
          .set_current_dir(home_);
      for (const std::string_view name : suite::kHostSessionVariables) {
        command.remove_env(std::string(name));
      }
      auto started = command.start(
          suite::StreamFiles{io.string() + ".in", io.string() + ".out", io.string() + ".err"});
      if (const auto* error = std::get_if<suite::StartError>(&started)) {
        harness::fail("starting the Stop hook of " + session->id + ": " + error->diagnostic());
      }
      runs.push_back(Running{session, std::move(std::get<suite::ChildProcess>(started)),
                             std::chrono::steady_clock::now() + session->release->hook.timeout, io,
                             std::nullopt});
    }
    const fs::path staged = home_ / ".zem-staged-version.json";
    for (bool waiting = true; waiting;) {
      waiting = false;
      for (Running& run : runs) {
        if (run.done) {
          continue;
        }
        std::optional<suite::ExitStatus> status = run.child.try_wait();
        bool timed_out = false;
        if (!status && ((run.session == cut_short && fs::exists(staged)) ||
                        std::chrono::steady_clock::now() >= run.deadline)) {
          run.child.kill_group();
          status = run.child.wait();
          timed_out = true;
        }
        if (!status) {
          waiting = true;
          continue;
        }
        run.done = HookRun{run.session->id,
                           run.session->release->version,
                           *status,
                           timed_out,
                           suite::read_whole_file(run.output.string() + ".out").value_or(""),
                           suite::read_whole_file(run.output.string() + ".err").value_or("")};
      }
      if (waiting) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    std::vector<HookRun> results;
    for (Running& run : runs) {
      results.push_back(std::move(*run.done));
    }
    return results;
  }

 private:
  static std::string input_for(const std::string& session) {
    return nlohmann::json{{"session_id", session},
                          {"transcript_path", "/tmp/" + session + ".jsonl"},
                          {"cwd", "/tmp"},
                          {"permission_mode", "default"},
                          {"hook_event_name", "Stop"},
                          {"stop_hook_active", false}}
        .dump();
  }

  fs::path home_;
  suite::Sandbox scratch_;
  int runs_started_ = 0;
};

// Every run a well-behaved Stop hook: exit 0 unless the host killed it, nothing
// on standard output, only diagnostic lines on standard error; a run of the old
// release once the new one is installed not even those.
void check_runs(const std::vector<HookRun>& runs, const std::string& when, bool new_installed) {
  for (const HookRun& run : runs) {
    const std::string where = when + ", " + run.session + " on " + run.release;
    if (!run.timed_out) {
      VOR_ASSERT_MSG(run.status.success(), where + ": " + run.status.diagnostic() +
                                               "; stderr: " + suite::lossy_text(run.stderr_text));
    }
    VOR_ASSERT_EQ(suite::lossy_text(run.stdout_text), std::string(), where + ": standard output");
    VOR_ASSERT_MSG(stress::all_lines_are_diagnostics(run.stderr_text),
                   where + ": standard error: " + suite::lossy_text(run.stderr_text));
    if (new_installed && run.release == kOld) {
      VOR_ASSERT_EQ(suite::lossy_text(run.stderr_text), std::string(),
                    where + ": a session of the old release stays silent");
    }
  }
}

// The one version-change notice of `perch`: `from` -> `to`, spanning `steps`
// releases of `to`'s changelog.
void check_notice(const fs::path& home, const std::string& perch, std::string_view from,
                  std::string_view to, std::string_view steps, const std::string& when) {
  VOR_ASSERT_EQ(suite::spool_count(home, perch), std::int64_t{1}, when + ": notices in " + perch);
  const std::string body = suite::latest_spool_body(home, perch).value_or("");
  VOR_ASSERT_EQ(suite::notice_field(body, "old"), std::optional<std::string>(from), when);
  VOR_ASSERT_EQ(suite::notice_field(body, "new"), std::optional<std::string>(to), when);
  VOR_ASSERT_EQ(
      suite::notice_field(body, "step_count"), std::optional<std::string>(steps),
      when + ": the releases of " + std::string(to) + "'s changelog since " + std::string(from));
}

}  // namespace

VOR_TEST("stress::sessions_of_two_releases_side_by_side_get_one_notice_per_release") {
  const auto lock = harness::ENV_LOCK.lock();
  for (int round = 0; round < kRounds; ++round) {
    const std::string at = "round " + std::to_string(round);
    const suite::Sandbox home;
    const suite::Sandbox cache;
    suite::write_sentinel(home.path(), kRecorded);
    Host host(home.path());

    // The old release alone. a1's listener is up; a2 has none yet.
    const Release old_release = install_release(cache.path(), kOld, kOldChangelog);
    const Session a1{"session-a1", &old_release};
    Session a2{"session-a2", &old_release};
    const Listener a1_listener(home.path(), "perch-a1", a1.id, false);
    for (int turn = 0; turn < 2; ++turn) {
      check_runs(host.turn({&a1, &a2}), at + ", the old release alone", false);
    }
    check_notice(home.path(), "perch-a1", kRecorded, kOld, "3", at + ", the old release");

    // The new release beside it. a1 keeps the old one; b1 starts on the new
    // one before its listener is up; a2 is resumed on the new one, with a
    // listener that holds its spool while the host's time-out cuts a2's
    // delivery short.
    const Release new_release = install_release(cache.path(), kNew, kNewChangelog);
    VOR_ASSERT(fs::is_directory(old_release.root));
    const Session b1{"session-b1", &new_release};
    check_runs(host.turn({&a1, &b1}), at + ", b1 without a listener", true);
    // b1's listener comes up, keeping its spool in WAL mode as some do.
    std::optional<Listener> b1_listener(std::in_place, home.path(), "perch-b1", b1.id, true);
    a2.release = &new_release;
    Listener a2_listener(home.path(), "perch-a2", a2.id, false);
    a2_listener.hold();
    const std::vector<HookRun> cut = host.turn({&a1, &a2}, &a2);
    check_runs(cut, at + ", a2's run cut short", true);
    VOR_ASSERT_MSG(cut[1].timed_out, at + ": a2's run must still deliver when the time-out fires");
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()), std::optional<std::string>(kOld), at);

    // a2's listener lets go and leaves. b1 crashes, its perch left as it was
    // (`ready` included), and is resumed a minute later with the same session
    // id and a new listener. b2 starts with a listener of its own.
    a2_listener.release();
    VOR_ASSERT_EQ(suite::spool_count(home.path(), "perch-a2"), std::int64_t{0}, at);
    a2_listener.leave();
    b1_listener.reset();
    const fs::path crashed_ready = home.path() / "brevan" / "perch-b1" / "ready";
    fs::last_write_time(crashed_ready,
                        fs::last_write_time(crashed_ready) - std::chrono::minutes(1));
    const Listener b1_resumed(home.path(), "perch-b1-resumed", b1.id, true);
    const Session b2{"session-b2", &new_release};
    const Listener b2_listener(home.path(), "perch-b2", b2.id, false);
    for (int turn = 0; turn < 3; ++turn) {
      check_runs(host.turn({&a1, &b1, &b2}), at + ", both releases, turn " + std::to_string(turn),
                 true);
    }

    // One notice of each release, each in a perch where a session of that
    // release listens: the old one's in a1's, the new one's in the resumed b1's
    // or in b2's; none in the perches a2's and the crashed b1's listeners left.
    check_notice(home.path(), "perch-a1", kRecorded, kOld, "3", at + ", after the upgrade");
    for (const char* left : {"perch-a2", "perch-b1"}) {
      VOR_ASSERT_EQ(suite::spool_count(home.path(), left), std::int64_t{0},
                    at + ": the notice of the new release in " + left);
    }
    const std::int64_t in_b1 = suite::spool_count(home.path(), "perch-b1-resumed");
    const std::int64_t in_b2 = suite::spool_count(home.path(), "perch-b2");
    VOR_ASSERT_EQ(in_b1 + in_b2, std::int64_t{1}, at + ": one notice of the new release");
    check_notice(home.path(), in_b1 == 1 ? "perch-b1-resumed" : "perch-b2", kOld, kNew, "2",
                 at + ", the new release");
    VOR_ASSERT_EQ(stress::sentinel_version(home.path()), std::optional<std::string>(kNew), at);
    VOR_ASSERT_MSG(!fs::exists(home.path() / ".zem-staged-version.json"),
                   at + ": nothing left staged");
  }
}
