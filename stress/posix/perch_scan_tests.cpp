// Which perch a pending notice goes to when the home holds many perches or
// perches of other users: never another user's perch, even one that names the
// caller's session and registered last, and never at a cost beyond the Stop
// hook's time budget, however many perches with large descriptors lie there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "raw_zem.hpp"
#include "sandbox.hpp"
#include "sanitized.hpp"
#include "spool_readers.hpp"
#include "zem/run_budget.hpp"

namespace {

namespace fs = std::filesystem;

// The Stop hook's own budget: a run that delivers or waits takes no longer.
constexpr std::chrono::milliseconds kBudget = zem::kHookIdleBudget;

using stress::kSanitized;

stress::RawZemResult hook_idle(const fs::path& home, const fs::path& scratch,
                               const std::string& session) {
  suite::write_file(scratch / "input.json", "{\"session_id\":\"" + session + "\"}");
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  const suite::UniqueFd input = stress::open_input(scratch / "input.json");
  return stress::run_raw_zem(run, input.get(), scratch);
}

// Sets when perch `name` registered, `seconds` after a fixed moment.
void set_registered(const fs::path& home, const std::string& name, int seconds) {
  static const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(home / "brevan" / name / "ready", base + std::chrono::seconds(seconds));
}

}  // namespace

VOR_TEST("stress::another_users_perch_never_takes_the_notice") {
  const auto nobody = stress::nobody_prefix();
  if (!nobody) {
    return;
  }
  // A brevan the host keeps group-writable: another user (nobody) adds a
  // perch naming the caller's session, registered last, or puts a `ready`
  // into the caller's ended perch to bring it back.
  struct Case {
    const char* name;
    bool own_live_perch;  // the caller's perch "test-zem", registered first
    const char* forged;   // what nobody makes
    bool delivered;
  };
  const Case cases[] = {
      {"nobody's perch names the session, the caller's is live", true, "perch", true},
      {"nobody's perch names the session, the caller has none", false, "perch", false},
      {"nobody's ready in the caller's ended perch", false, "ready", false},
  };
  for (const Case& c : cases) {
    const stress::SharedSandbox shared("home", true);
    const suite::Sandbox scratch;
    const fs::path& home = shared.dir;
    stress::open_to_others(home);
    const fs::path brevan = home / "brevan";
    VOR_ASSERT(::chown(brevan.c_str(), 0, stress::kNobody) == 0);
    fs::permissions(brevan, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                fs::perms::others_exec);
    if (!c.own_live_perch) {
      fs::remove(brevan / "test-zem" / "ready");
      fs::permissions(brevan / "test-zem", fs::perms::all);
    } else {
      set_registered(home, "test-zem", 0);
    }
    const std::string info = "{\"session_id\":\"test-session\"}";
    const std::string script = std::string(c.forged) == "perch"
                                   ? "mkdir " + (brevan / "zz-forged").string() +
                                         " && printf '%s' '" + info + "' > " +
                                         (brevan / "zz-forged" / "info.json").string() +
                                         " && : > " + (brevan / "zz-forged" / "ready").string()
                                   : ": > " + (brevan / "test-zem" / "ready").string();
    suite::ChildProcess forger = stress::start_as_nobody(*nobody, {"/bin/sh", "-c", script});
    VOR_ASSERT_MSG(forger.wait().success(), c.name);

    const stress::RawZemResult result = hook_idle(home, scratch.path(), "test-session");
    VOR_ASSERT_EQ(result.code, 0, std::string(c.name) + "; stderr: " + result.stderr_text);
    VOR_ASSERT_MSG(result.stderr_text.find("belongs to another user") != std::string::npos,
                   std::string(c.name) + ": " + result.stderr_text);
    VOR_ASSERT_MSG(!fs::exists(brevan / "zz-forged" / "spool.db"), c.name);
    VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), c.delivered ? 1LL : 0LL, c.name);
    VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"),
                  std::string(c.delivered ? stress::kNewVersion : stress::kOldVersion), c.name);
  }
}

VOR_TEST("stress::a_pending_turn_among_2000_large_perches_keeps_within_the_budget") {
  // 2,000 live perches of other sessions whose 60 KB descriptors put
  // session_id last: each one read costs its whole descriptor. A turn of a
  // session without a perch reads as many as a lookup ever does and finds
  // none; then the session's own perch, registered last, takes the notice.
  const suite::Sandbox sandbox;
  const suite::Sandbox scratch;
  const fs::path& home = sandbox.path();
  suite::lay_out_pending_upgrade(home);
  fs::remove_all(home / "brevan" / "test-zem");
  std::string history = "\"project_history\":[";
  while (history.size() < 60'000) {
    history += "\"/home/user/projects/some-project\",";
  }
  history += "\"/\"]";
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "perch-" + std::to_string(i);
    fs::create_directories(home / "brevan" / name);
    suite::write_file(home / "brevan" / name / "ready", "");
    suite::write_file(home / "brevan" / name / "info.json",
                      "{\"zem_id\":\"" + name + "\"," + history + ",\"session_id\":\"session-" +
                          std::to_string(i) + "\"}");
  }

  // The slowest of a few runs, each a whole zem process.
  const auto slowest_of = [&](const std::string& session, int runs) {
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const stress::RawZemResult result = hook_idle(home, scratch.path(), session);
      slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
      VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(slowest);
  };
  const auto waiting = slowest_of("no-perch-session", 5);
  VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"), std::string(stress::kOldVersion));

  suite::make_listener_perch(home, "caller", "caller-session");
  set_registered(home, "caller", 7200);  // an hour after the others, by the clock
  const auto delivering = slowest_of("caller-session", 1);
  VOR_ASSERT_EQ(suite::spool_count(home, "caller"), 1LL);
  VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"), std::string(stress::kNewVersion));

  harness::write_out("2,000 perches of 60 KB: a waiting turn " + std::to_string(waiting.count()) +
                     " ms at most, the delivering turn " + std::to_string(delivering.count()) +
                     " ms\n");
  // Three budgets leave room for a loaded machine. The sanitizers' unoptimised
  // build parses about twenty times slower; the bound is the shipped build's.
  if (!kSanitized) {
    VOR_ASSERT_MSG(waiting < 3 * kBudget, std::to_string(waiting.count()) + " ms");
    VOR_ASSERT_MSG(delivering < 3 * kBudget, std::to_string(delivering.count()) + " ms");
  }
}
