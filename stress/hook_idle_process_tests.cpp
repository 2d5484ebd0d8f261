// The built zem, run as a host runs its Stop hook: whatever the input and the
// state of the home, it exits 0, writes nothing on stdout and only one-line
// diagnostics on stderr.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "check_helpers.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "zem_process.hpp"

namespace {

using stress::run_zem_captured;
using suite::read_whole_file;
using suite::sentinel_text;
using suite::SESSION_INPUT;
using suite::spool_count;
using suite::write_file;

// Checks what every hook-idle run must keep to: exit 0, nothing on stdout and
// only one-line "zem: " diagnostics on stderr.
void assert_well_behaved(const suite::CliOutput& run, const std::string& context) {
  VOR_ASSERT_EQ(run.status.code(), 0, context + ": exit code; stderr=" + run.stderr_bytes);
  VOR_ASSERT_EQ(run.stdout_bytes, std::string(), context + ": stdout");
  // Empty stderr has to pass here too: the silent-path cases come through this check and then
  // demand that nothing was said.
  VOR_ASSERT_MSG(stress::all_lines_are_diagnostics(run.stderr_bytes),
                 context + ": stderr holds something else than diagnostics: " + run.stderr_bytes);
}

// Each case starts from a fresh, valid home with an upgrade pending and breaks one thing, so the
// missing row and the diagnostic can only come from that one fault.
VOR_TEST("hook_idle::bad_input_table") {
  struct Case {
    const char* name;
    std::string input;
    std::function<void(const std::filesystem::path&)> spoil;  // applied after the layout
    std::map<std::string, std::string> env;
    long long rows;              // version-change rows in test-zem afterwards
    std::string sentinel_after;  // "" for the pending 1.10.9
  };
  // Stands in where the fault lies in the input or the environment. The loop calls spoil
  // unconditionally, and an empty std::function would throw std::bad_function_call.
  const auto nothing = [](const std::filesystem::path&) {};
  const Case cases[] = {
      {"stdin not JSON", "session_id=test-session", nothing, {}, 0, ""},
      {"stdin empty", "", nothing, {}, 0, ""},
      {"stdin an array", "[1,2]", nothing, {}, 0, ""},
      {"session id not text", R"({"session_id":["test-session"]})", nothing, {}, 0, ""},
      {"stop_hook_active not boolean",
       R"({"session_id":"test-session","stop_hook_active":1})",
       nothing,
       {},
       0,
       ""},
      {"stdin not UTF-8", "{\"session_id\":\"test-\xff\xfe\"}", nothing, {}, 0, ""},
      {"info.json malformed",
       std::string(SESSION_INPUT),
       [](const std::filesystem::path& home) {
         write_file(home / "brevan" / "test-zem" / "info.json", "{\"session_id\":");
       },
       {},
       0,
       ""},
      {"brevan not a directory",
       std::string(SESSION_INPUT),
       [](const std::filesystem::path& home) {
         // The directory has to go first, since a plain file cannot be written over it.
         std::filesystem::remove_all(home / "brevan");
         write_file(home / "brevan", "");
       },
       {},
       0,
       ""},
      {"spool not a database",
       std::string(SESSION_INPUT),
       [](const std::filesystem::path& home) {
         // SQLite takes a zero-length file for a new, empty database, so the file needs content
         // without the SQLite header to be refused.
         write_file(home / "brevan" / "test-zem" / "spool.db", std::string(1024, 'z'));
       },
       {},
       0,
       ""},
      {"sentinel unreadable",
       std::string(SESSION_INPUT),
       [](const std::filesystem::path& home) {
         std::filesystem::remove(home / "last-seen-version.json");
         std::filesystem::create_directory(home / "last-seen-version.json");
       },
       {},
       0,
       "<none>"},
      {"override not SemVer: nothing done",
       std::string(SESSION_INPUT),
       nothing,
       {{"VOR_OVERRIDE_PKG_VERSION", "ten"}},
       0,
       ""},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::lay_out_pending_upgrade(home.path());
    // Has to follow the layout, which would otherwise lack the files and directories that the
    // spoilers overwrite or remove.
    c.spoil(home.path());
    const auto run = run_zem_captured(home.path(), {"hook-idle"}, c.input, c.env);
    assert_well_behaved(run, c.name);
    // A run that left no row must say why; only one that delivered its row may stay silent.
    VOR_ASSERT_MSG(!run.stderr_bytes.empty() || c.rows == 1,
                   std::string(c.name) + ": no diagnostic");
    VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), c.rows, c.name);
    // After a failed run the sentinel must still hold the old version, so that the upgrade stays
    // pending for a later Stop hook.
    const std::string expected =
        c.sentinel_after.empty() ? sentinel_text("1.10.9") : c.sentinel_after;
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  expected, c.name);
  }
}

VOR_TEST("hook_idle::home_that_cannot_be_written_is_reported") {
  const suite::Sandbox scratch;
  // No directory can be created beneath a regular file, not even by root, so the home is
  // unwritable on any machine that runs the test.
  write_file(scratch.path() / "plain-file", "");
  const auto home = scratch.path() / "plain-file" / "home";
  const auto run = run_zem_captured(home, {"hook-idle"}, SESSION_INPUT);
  assert_well_behaved(run, "unwritable home");
  // The diagnostic has to name the path at fault, not just report a failure.
  VOR_ASSERT_MSG(run.stderr_bytes.find("plain-file") != std::string::npos, run.stderr_bytes);
}

VOR_TEST("hook_idle::silent_paths_create_nothing") {
  struct Case {
    const char* name;
    std::string sentinel;
    std::map<std::string, std::string> env;
    std::string input;
  };
  // The first two sentinels, 1.10.10 and 1.10.11, leave no upgrade to announce. The last two keep
  // 1.10.9 pending, so only the guard or the active flag can explain the silence. The guard's
  // input is not JSON, which earns a diagnostic in the table above, so it must also suppress that
  // complaint.
  const Case cases[] = {
      {"equal version", sentinel_text("1.10.10"), {}, std::string(SESSION_INPUT)},
      {"downgrade", sentinel_text("1.10.11"), {}, std::string(SESSION_INPUT)},
      {"echo commune guard", sentinel_text("1.10.9"), {{"ZEM_ECHO_COMMUNE", "1"}}, "not even JSON"},
      {"stop hook active",
       sentinel_text("1.10.9"),
       {},
       R"({"session_id":"test-session","stop_hook_active":true})"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::lay_out_pending_upgrade(home.path());
    // Replaces the 1.10.9 sentinel from the layout, so it has to come after it.
    write_file(home.path() / "last-seen-version.json", c.sentinel);
    const auto run = run_zem_captured(home.path(), {"hook-idle"}, c.input, c.env);
    assert_well_behaved(run, c.name);
    // Stricter than assert_well_behaved, which lets diagnostics through.
    VOR_ASSERT_EQ(run.stderr_bytes, std::string(), c.name);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or(""), c.sentinel,
                  c.name);
    // No lock file and no spool: the run wrote nothing at all.
    std::size_t entries = 0;
    // The iterator does not descend: brevan counts as one entry whatever it holds, so a spool
    // inside it needs the separate check below.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home.path())) {
      ++entries;
    }
    VOR_ASSERT_EQ(entries, std::size_t{3}, std::string(c.name) + ": brevan, changelog, sentinel");
    VOR_ASSERT_MSG(!std::filesystem::exists(home.path() / "brevan" / "test-zem" / "spool.db"),
                   c.name);
  }
}

VOR_TEST("hook_idle::extra_arguments_never_fail_the_hook") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  const auto run = run_zem_captured(home.path(), {"hook-idle", "--unknown", "x"}, SESSION_INPUT);
  assert_well_behaved(run, "extra arguments");
  // Exit code 0 would also fit a run that gave up on the unknown arguments; the row shows that the
  // notice was still delivered.
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 1LL);
}

}  // namespace
