// Emitting runs stopped at each step of a delivery, made deterministic from
// outside: strace holds zem at one system call and the test kills it there.
// Whatever happens to the home next (another session's Stop hook, backup
// tools touching the sentinel), the home ends with exactly one notice.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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

constexpr std::chrono::seconds kRunLimit{30};
constexpr const char* kStagedName = ".zem-staged-version.json";

// strace, when it is installed and may trace here (ptrace can be forbidden).
std::optional<fs::path> usable_strace() {
  const auto strace = stress::find_in_path("strace");
  if (!strace) {
    return std::nullopt;
  }
  const std::string probe = strace->string() + " -o /dev/null true >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    return std::nullopt;
  }
  return strace;
}

// strace in front of zem, holding it as `inject` ("inject=SYSCALL:...") says;
// strace tampers only with calls it traces.
std::vector<std::string> held_by(const fs::path& strace, const std::string& inject) {
  const std::string syscall = inject.substr(7, inject.find(':') - 7);
  return {strace.string(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e", inject};
}

// A run under strace: in sanitizer builds LeakSanitizer would stop the world
// with ptrace at exit, which strace already holds, and fail the run.
stress::RawZemRun traced_run(const fs::path& strace, const std::string& inject) {
  stress::RawZemRun run;
  run.wrapper = held_by(strace, inject);
  const char* asan = std::getenv("ASAN_OPTIONS");
  run.env.emplace_back("ASAN_OPTIONS",
                       std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
  return run;
}

// One Stop hook with the Stop-hook input `input`, run to its end; its stderr.
std::string run_hook(const fs::path& home, const fs::path& input, const fs::path& scratch) {
  const suite::UniqueFd in = stress::open_input(input);
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  const stress::RawZemResult result = stress::run_raw_zem(run, in.get(), scratch);
  VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  VOR_ASSERT_EQ(result.stdout_text, std::string());
  return result.stderr_text;
}

struct Window {
  const char* name;
  const char* inject;  // strace's -e inject=... for the call zem is held at
  // True once zem is held there (the step before it is done).
  std::function<bool(const fs::path& home)> reached;
};

struct Aftermath {
  const char* name;
  std::optional<std::string> session;  // of the next Stop hook
  std::function<void(const fs::path& home)> touch_files;
  bool rewind = false;  // version-remind back to the old version first
};

long long notices(const fs::path& home) {
  return suite::spool_count(home, "test-zem") + suite::spool_count(home, "other-zem");
}

}  // namespace

VOR_TEST("stress::a_delivery_killed_at_any_step_is_finished_once_by_any_session") {
  const auto strace = usable_strace();
  if (!strace) {
    harness::write_out("strace is missing or may not trace here; nothing checked\n");
    return;
  }
  const Window windows[] = {
      {"staged, not yet flushed into the home", "inject=fsync:delay_enter=20000000:when=1",
       [](const fs::path& home) { return fs::exists(home / kStagedName); }},
      {"inside the spool commit", "inject=fdatasync:delay_enter=20000000:when=3",
       [](const fs::path& home) {
         return fs::exists(home / "brevan" / "test-zem" / "spool.db-journal");
       }},
      {"enqueued, sentinel not yet replaced (or the rename lost in a power cut)",
       "inject=rename:delay_enter=20000000:when=2",
       [](const fs::path& home) { return suite::spool_count(home, "test-zem") == 1; }},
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
       [](const fs::path& home) { fs::remove_all(home / "brevan" / "test-zem"); }},
      {"a rewind by version-remind, then the same session: a fresh delivery", "test-session",
       nothing, true},
  };
  for (const Window& window : windows) {
    for (const Aftermath& aftermath : aftermaths) {
      const std::string label = std::string(window.name) + ", then " + aftermath.name;
      const suite::Sandbox home;
      const suite::Sandbox scratch;
      suite::lay_out_pending_upgrade(home.path());
      stress::write_stop_hook_input(home.path());
      suite::make_listener_perch(home.path(), "other-zem", "other-session");

      {
        const suite::UniqueFd in = stress::open_input(stress::stop_hook_input(home.path()));
        const suite::UniqueFd sink = stress::open_output(scratch.path() / "held-stderr");
        stress::RawZemRun held = traced_run(*strace, window.inject);
        held.args = {"hook-idle"};
        held.home = home.path();
        held.fds = {in.get(), sink.get(), sink.get()};
        stress::RawZem zem(held);
        const auto give_up = std::chrono::steady_clock::now() + kRunLimit;
        while (!window.reached(home.path())) {
          VOR_ASSERT_MSG(!zem.ended(), label + ": zem ended before reaching the step");
          VOR_ASSERT_MSG(std::chrono::steady_clock::now() < give_up, label + ": never reached");
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        zem.kill();
      }
      const long long before = notices(home.path());
      VOR_ASSERT_EQ(before <= 1, true, label + ": at most one notice after the kill");
      // Only a rewind brings the notice back; otherwise the home gets one in all.
      const long long expected = aftermath.rewind ? before + 1 : 1;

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
    harness::write_out("strace is missing or may not trace here; nothing checked\n");
    return;
  }
  // The first run is held for two seconds right after staging, the lock
  // held; a run from another session started meanwhile must wait for it.
  const suite::Sandbox home;
  const suite::Sandbox scratch;
  suite::lay_out_pending_upgrade(home.path());
  stress::write_stop_hook_input(home.path());
  suite::make_listener_perch(home.path(), "other-zem", "other-session");
  suite::write_file(scratch.path() / "other.json", "{\"session_id\":\"other-session\"}");

  const suite::UniqueFd first_in = stress::open_input(stress::stop_hook_input(home.path()));
  const suite::UniqueFd second_in = stress::open_input(scratch.path() / "other.json");
  const suite::UniqueFd sink = stress::open_output(scratch.path() / "stderr");
  stress::RawZemRun held = traced_run(*strace, "inject=fsync:delay_enter=2000000:when=1");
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
  other.fds = {second_in.get(), sink.get(), sink.get()};
  stress::RawZem second(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  VOR_ASSERT_MSG(!second.ended(), "the second run went past a held lock");
  VOR_ASSERT_EQ(first.wait(kRunLimit), 0);
  VOR_ASSERT_EQ(second.wait(kRunLimit), 0);
  VOR_ASSERT_EQ(notices(home.path()), 1LL,
                suite::read_whole_file(scratch.path() / "stderr").value_or(""));
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), 1LL, "the first run's perch has it");
}
