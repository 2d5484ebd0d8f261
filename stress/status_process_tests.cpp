// The built zem's status command: what it reports about a home, that it only
// reads, and that its answer for a session is where that session's Stop hook
// then delivers.
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "zem_process.hpp"

namespace {

namespace fs = std::filesystem;
using stress::run_zem_captured;

// Every entry under `top` with its size and modification time: what a write
// anywhere in it would change.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const auto when = entry.last_write_time().time_since_epoch().count();
    entries[entry.path().generic_string()] =
        (entry.is_regular_file() ? std::to_string(entry.file_size()) : std::string("dir")) + " " +
        std::to_string(when);
  }
  return entries;
}

// A pending upgrade with a delivery staged into the ended perch "crashed" of
// session "resumed", and the new perch "relisten" of the same session.
void lay_out_resumed_session(const fs::path& home) {
  suite::write_changelog(home);
  suite::write_sentinel(home, "1.10.9");
  suite::make_listener_perch(home, "crashed", "resumed");
  suite::make_listener_perch(home, "relisten", "resumed");
  suite::make_listener_perch(home, "bystander", "other-session");
  fs::remove(home / "brevan" / "bystander" / "ready");
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(home / "brevan" / "crashed" / "ready", base);
  fs::last_write_time(home / "brevan" / "relisten" / "ready", base + std::chrono::hours(1));
  suite::write_file(home / ".zem-staged-version.json",
                    R"({"version":"1.10.10","from":"1.10.9",)"
                    R"("generation":"0123456789abcdef0123456789abcdef",)"
                    R"("perch":"bystander","session":"other-session"})");
}

}  // namespace

VOR_TEST("status::reports_the_home_and_only_reads") {
  const suite::Sandbox home;
  lay_out_resumed_session(home.path());
  const auto before = snapshot(home.path());

  const auto text = run_zem_captured(home.path(), {"status", "--session", "resumed"});
  VOR_ASSERT_EQ(text.status.code(), 0, text.stderr_bytes);
  VOR_ASSERT_EQ(text.stderr_bytes, std::string());
  for (const char* expected :
       {"running:      1.10.10 (VOR_OVERRIDE_PKG_VERSION)", "recorded:     1.10.9",
        "changelog:    ", "6 release(s), newest 1.10.10",
        "pending delivery: 1.10.9 -> 1.10.10 to perch bystander (ended), session other-session",
        "perches:      3, 2 live",
        "session resumed: 2 perches name it; a Stop hook uses relisten, registered last",
        "  also named by perch crashed"}) {
    VOR_ASSERT_MSG(text.stdout_bytes.find(expected) != std::string::npos,
                   std::string("missing \"") + expected + "\" in:\n" + text.stdout_bytes);
  }

  const auto json = run_zem_captured(home.path(), {"status", "--format", "json"});
  VOR_ASSERT_EQ(json.status.code(), 0, json.stderr_bytes);
  const auto report = nlohmann::json::parse(json.stdout_bytes);
  VOR_ASSERT_EQ(report["version"]["recorded"].get<std::string>(), std::string("1.10.9"));
  VOR_ASSERT_EQ(report["delivery"]["perch"].get<std::string>(), std::string("bystander"));
  VOR_ASSERT_EQ(report["delivery"]["perch_state"].get<std::string>(), std::string("ended"));
  VOR_ASSERT_EQ(report["perches"].size(), std::size_t{3});
  VOR_ASSERT_EQ(report["perches"][0]["name"].get<std::string>(), std::string("relisten"),
                "registered last first");
  VOR_ASSERT_MSG(!report.contains("session"), "no --session, no session");

  VOR_ASSERT_MSG(snapshot(home.path()) == before, "status wrote into the home");

  // What status said the staged delivery waits for is what the next Stop hook
  // does: its perch has no spool, so the record is put in force, no notice.
  VOR_ASSERT_MSG(text.stdout_bytes.find("counts as delivered") != std::string::npos,
                 text.stdout_bytes);
  const auto settling = run_zem_captured(home.path(), {"hook-idle"}, R"({"session_id":"resumed"})");
  VOR_ASSERT_EQ(settling.status.code(), 0, settling.stderr_bytes);
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"), std::string("1.10.10"));
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "relisten"), 0LL, settling.stderr_bytes);

  // The same lookup as the Stop hook's: the session's next notice lands
  // where status said.
  const auto hook = run_zem_captured(home.path(), {"hook-idle"}, R"({"session_id":"resumed"})",
                                     {{"VOR_OVERRIDE_PKG_VERSION", "1.10.11"}});
  VOR_ASSERT_EQ(hook.status.code(), 0, hook.stderr_bytes);
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "relisten"), 1LL, hook.stderr_bytes);
  VOR_ASSERT_EQ(suite::spool_count(home.path(), "crashed"), 0LL);
}

VOR_TEST("status::a_home_it_cannot_read_is_an_error_and_usage_errors_exit_2") {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool home_exists;
    int code;
    const char* in_stderr;
  };
  const Case cases[] = {
      {"no home yet", {"status"}, false, 1, "does not exist"},
      {"no home yet, as JSON", {"status", "--format", "json"}, false, 1, "does not exist"},
      {"an unknown format", {"status", "--format", "yaml"}, true, 2, "usage: zem"},
      {"a missing value", {"status", "--session"}, true, 2, "--session needs a value"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox sandbox;
    const fs::path home = sandbox.path() / "home";
    if (c.home_exists) {
      fs::create_directory(home);
    }
    const auto run = run_zem_captured(home, c.arguments);
    VOR_ASSERT_EQ(run.status.code(), c.code, c.name);
    VOR_ASSERT_MSG(run.stderr_bytes.find(c.in_stderr) != std::string::npos,
                   std::string(c.name) + ": " + run.stderr_bytes);
    VOR_ASSERT_MSG(c.home_exists || !fs::exists(home), std::string(c.name) + ": home created");
  }
}
