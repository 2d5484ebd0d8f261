// The built zem's version-remind command.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "sqlite_query.hpp"
#include "zem_process.hpp"

namespace {

using stress::run_zem_captured;
using suite::read_whole_file;

// Each row gets a fresh sandbox as its home, so a sentinel found afterwards can only come from
// that row's own run.
VOR_TEST("version_remind::argument_table") {
  struct Case {
    std::vector<std::string> arguments;  // after "version-remind"
    int exit_code;
    std::string sentinel_after;  // "<none>": no sentinel written
  };
  // After "--" the same values must come out the same.
  const Case cases[] = {
      {{"1.10.9"}, 0, R"({"version":"1.10.9"})"},
      {{"3.0.0-beta.2+exp.1"}, 0, R"({"version":"3.0.0-beta.2+exp.1"})"},
      {{"not-a-version"}, 1, "<none>"},
      {{"v1.10.9"}, 1, "<none>"},
      {{"1.10.9\"}"}, 1, "<none>"},
      {{""}, 1, "<none>"},
      {{"hook-idle"}, 1, "<none>"},
      {{"--", "1.10.9"}, 0, R"({"version":"1.10.9"})"},
      {{"--", "not-a-version"}, 1, "<none>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"version-remind"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Joins the words for failure messages: the eighth row gives "version-remind -- 1.10.9", while
    // the empty argument shows only as a trailing space.
    std::string label;
    for (const std::string& argument : arguments) {
      label += (label.empty() ? "" : " ") + argument;
    }
    const suite::Sandbox home;
    const auto run = run_zem_captured(home.path(), arguments);
    VOR_ASSERT_EQ(run.status.code(), c.exit_code, label + ": stderr=" + run.stderr_bytes);
    VOR_ASSERT_EQ(run.stdout_bytes, std::string(), label);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  c.sentinel_after, label);
    if (c.exit_code != 0) {
      VOR_ASSERT_MSG(run.stderr_bytes.find("SemVer") != std::string::npos, run.stderr_bytes);
      // Stricter than the sentinel check above: a leftover lock file or staged record would fail
      // here too.
      VOR_ASSERT_MSG(std::filesystem::is_empty(home.path()),
                     label + ": nothing is created before validation");
    }
  }
}

VOR_TEST("version_remind::unwritable_home_fails_with_its_own_code") {
  const suite::Sandbox scratch;
  suite::write_file(scratch.path() / "plain-file", "");
  // A directory cannot be made beneath a regular file whatever the user's rights, so this fails
  // even for root, whom permission bits would not stop.
  const auto run =
      run_zem_captured(scratch.path() / "plain-file" / "home", {"version-remind", "1.10.9"});
  // Exit code 2 keeps a home that cannot be written apart from a rejected argument, which gives 1
  // in the table above.
  VOR_ASSERT_EQ(run.status.code(), 2, run.stderr_bytes);
  VOR_ASSERT_MSG(run.stderr_bytes.rfind("zem: ", 0) == 0, run.stderr_bytes);
}

VOR_TEST("version_remind::a_staged_delivery_is_settled_not_dropped") {
  // What a Stop hook killed between staging and its final rename leaves: the
  // record 1.10.9 -> 1.10.10 for test-zem, and perhaps its notice. Then
  // version-remind 1.10.9 (a rewind), and a Stop hook of the same session.
  const std::string generation(32, 'c');
  // Joins the from, version and generation that the staged record carries. A record from 1.10.8
  // would give "1.10.8->1.10.10#ccc...", so the row stored under this key does not match it.
  const std::string key = "1.10.9->1.10.10#" + generation;
  struct Case {
    const char* name;
    // Puts the perch in the row's state; it runs after the upgrade is laid out and before zem
    // starts.
    std::function<void(const std::filesystem::path& perch)> spool;
    const char* from;            // the record's
    const char* sentinel_after;  // the remind's result, before the Stop hook
    bool left_staged;
    long long notices_after_hook;  // in test-zem
  };
  // A spool that already holds the notice: the first insert into the new table gets id 1, which
  // the delivery row refers to.
  const auto with_key = [&key](const std::filesystem::path& perch) {
    suite::sqlite_query(perch / "spool.db",
                        "CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id, body);"
                        "CREATE TABLE zem_deliveries (delivery_key TEXT PRIMARY KEY, message_id);"
                        "INSERT INTO messages (from_id, body) VALUES ('version-change', 'n');"
                        "INSERT INTO zem_deliveries VALUES ('" +
                            key + "', 1)");
  };
  // SQLite opens a zero-length file as a valid empty database, so the missing delivery can be
  // established, unlike in the unreadable spool below.
  const auto empty = [](const std::filesystem::path& perch) {
    suite::write_file(perch / "spool.db", "");
  };
  const Case cases[] = {
      // In force first, so a lost sentinel rename brings back a delivered version.
      {"the notice is in", with_key, "1.10.9", R"({"version":"1.10.9"})", false, 2},
      {"certainly not in: removed", empty, "1.10.9", R"({"version":"1.10.9"})", false, 1},
      {"its perch gone: it may be in",
       [](const std::filesystem::path& perch) { std::filesystem::remove_all(perch); }, "1.10.9",
       R"({"version":"1.10.9"})", false, 0},
      {"its spool unreadable: left for a Stop hook",
       [](const std::filesystem::path& perch) {
         // These bytes lack SQLite's file header, so the spool cannot be queried and says nothing
         // either way about the notice.
         suite::write_file(perch / "spool.db", std::string(4096, 'x'));
       },
       "1.10.9", R"({"version":"1.10.9"})", true, 0},
      {"of another history: removed", with_key, "1.10.8", R"({"version":"1.10.9"})", false, 2},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::lay_out_pending_upgrade(home.path());
    const std::filesystem::path perch = home.path() / "brevan" / "test-zem";
    c.spool(perch);
    // Shares its generation with the key and its session with the hook input below; only "from"
    // varies by row.
    suite::write_file(home.path() / ".zem-staged-version.json",
                      std::string(R"({"version":"1.10.10","from":")") + c.from +
                          R"(","generation":")" + generation +
                          R"(","perch":"test-zem","session":"test-session"})");
    // Success is expected in every row, even where the spool cannot be read and the record stays
    // behind.
    const auto remind = run_zem_captured(home.path(), {"version-remind", "1.10.9"});
    VOR_ASSERT_EQ(remind.status.code(), 0, std::string(c.name) + ": " + remind.stderr_bytes);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  std::string(c.sentinel_after), c.name);
    VOR_ASSERT_EQ(std::filesystem::exists(home.path() / ".zem-staged-version.json"), c.left_staged,
                  c.name);
    // The row that deletes its perch stops here, so its notice count is not compared. With the
    // sentinel back at 1.10.9, the hook announces 1.10.10 again: the seeded notice plus a new one
    // make 2, an empty spool ends with 1.
    if (std::filesystem::exists(perch)) {
      const auto hook =
          run_zem_captured(home.path(), {"hook-idle"}, R"({"session_id":"test-session"})");
      VOR_ASSERT_EQ(hook.status.code(), 0, c.name);
      VOR_ASSERT_EQ(suite::spool_count(home.path(), "test-zem"), c.notices_after_hook,
                    std::string(c.name) + ": " + hook.stderr_bytes);
    }
  }
}

}  // namespace
