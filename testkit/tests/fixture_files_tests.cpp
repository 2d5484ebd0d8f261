// The exact bytes of the fixture files.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "check_helpers.hpp"
#include "env_var.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "sqlite_query.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace fs = std::filesystem;
using suite::contains;
using testkit_tests::failure_message_of;

namespace {

// Binary mode keeps line ends as they are on disk, so comparisons are byte for byte. A file that
// cannot be opened or read in full fails the test instead of giving a shorter string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  VOR_ASSERT_MSG(in.good(), "cannot open " + suite::utf8_of(path));
  // The string gets its full size first because read fills existing storage. If fewer bytes
  // arrive, the stream fails and the check below reports it. An empty file asks for 0 bytes and
  // passes.
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  VOR_ASSERT_MSG(in.good(), "cannot read " + suite::utf8_of(path));
  return bytes;
}

// Spells out the expected JSON by hand, so key order and spacing are compared too. Nothing is
// escaped: the arguments must hold no quotes or backslashes.
std::string descriptor(const std::string& id, const char* mode, const char* session,
                       const char* state) {
  // The fixtures run inside the test process, so its own id is expected both as pid and as
  // parent_pid.
  const std::string pid = std::to_string(suite::own_process_id());
  return "{\"zem_id\":\"" + id + "\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":" + pid +
         ",\"parent_pid\":" + pid + ",\"mode\":\"" + mode + "\",\"session_id\":\"" + session +
         "\",\"state\":\"" + state + "\",\"project_history\":[]}";
}

VOR_TEST("perch_fixtures_write_ready_and_an_ordered_compact_descriptor") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  const fs::path brevan = sandbox.path() / "brevan";
  suite::make_perch(sandbox.path(), "test-zem");
  suite::make_perch(sandbox.path(), "reference-perch");
  suite::make_live_perch(sandbox.path(), "test-live");
  suite::make_psyche_sibling(sandbox.path(), "test-live");
  // The sibling is made from the id "test-live" but is expected under "test-live-psyche", with a
  // session of its own.
  const std::pair<std::string, std::string> expected[] = {
      {"test-zem", descriptor("test-zem", "listen", "test-session", "listener")},
      {"reference-perch", descriptor("reference-perch", "listen", "test-session", "listener")},
      {"test-live", descriptor("test-live", "live", "test-session-live", "live")},
      {"test-live-psyche",
       descriptor("test-live-psyche", "psyche", "test-session-psyche", "psyche")},
  };
  for (const auto& [id, info] : expected) {
    VOR_ASSERT_EQ(file_bytes(brevan / id / "info.json"), info, id);
    VOR_ASSERT_EQ(fs::file_size(brevan / id / "ready"), std::uintmax_t{0}, id);
  }
  // Four perches were made, so exactly four entries may exist; a stray file or directory beside
  // them would raise the count.
  VOR_ASSERT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(brevan), {})),
                std::size(expected));

  // Again over an existing perch: both files are rewritten.
  std::ofstream(brevan / "test-zem" / "info.json")
      << "{\"stale\":true, \"longer\": \"than before\"}";
  // One byte is enough to show that ready is emptied and not just left alone when it exists. The
  // temporary stream closes at the end of the statement, so the byte is written before make_perch
  // runs.
  std::ofstream(brevan / "test-zem" / "ready") << "x";
  suite::make_perch(sandbox.path(), "test-zem");
  VOR_ASSERT_EQ(file_bytes(brevan / "test-zem" / "info.json"), expected[0].second);
  VOR_ASSERT_EQ(fs::file_size(brevan / "test-zem" / "ready"), std::uintmax_t{0});
}

VOR_TEST("sentinel_and_changelog_bytes_are_exact") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  const fs::path sentinel = sandbox.path() / "last-seen-version.json";
  // A sentinel that was never written reads as nullopt and does not fail the test.
  VOR_ASSERT_EQ(suite::read_sentinel(sandbox.path()), std::optional<std::string>());

  suite::write_sentinel(sandbox.path(), "1.10.10");
  // The second version is one character shorter, so a write that did not truncate would leave a
  // byte of the first behind.
  suite::write_sentinel(sandbox.path(), "1.10.9");
  VOR_ASSERT_EQ(file_bytes(sentinel), "{\"version\":\"1.10.9\"}");
  VOR_ASSERT_EQ(suite::read_sentinel(sandbox.path()),
                std::optional<std::string>("{\"version\":\"1.10.9\"}"));

  suite::write_raw_sentinel(sandbox.path(), "not-json-at-all-just-garbage");
  VOR_ASSERT_EQ(file_bytes(sentinel), "not-json-at-all-just-garbage");
  // The byte 0xFF makes the content invalid UTF-8, which read_sentinel reports just like a missing
  // file.
  suite::write_raw_sentinel(sandbox.path(), "{\"version\":\"\xFF\"}");
  VOR_ASSERT_EQ(suite::read_sentinel(sandbox.path()), std::optional<std::string>());

  // The title line has one line feed and each entry four: the blank line before it, its heading,
  // the blank line after and its text. That gives 1 + 6 * 4 = 25 and 1 + 4 = 5.
  const std::pair<std::string_view, std::size_t> texts[] = {{suite::SIX_ENTRY_CHANGELOG, 25},
                                                            {suite::ONE_ENTRY_CHANGELOG, 5}};
  // The title takes 12 bytes, the 1.10.10 entry 65 and the five others 47 each: 12 + 65 + 235 =
  // 312. One short entry alone gives 12 + 47 = 59.
  VOR_ASSERT_EQ(suite::SIX_ENTRY_CHANGELOG.size(), std::size_t{312});
  VOR_ASSERT_EQ(suite::ONE_ENTRY_CHANGELOG.size(), std::size_t{59});
  for (const auto& [text, line_feeds] : texts) {
    VOR_ASSERT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), line_feeds);
    VOR_ASSERT(text.starts_with("# Changelog\n\n## [") && text.ends_with(".\n"));
  }
  // The six entries by their shape: newest first, one day apart.
  std::string six = "# Changelog\n";
  // Patch and day fall together, from 1.10.10 on the 16th to 1.10.5 on the 11th. Only the first
  // pass uses the longer wording.
  for (int patch = 10, day = 16; patch >= 5; --patch, --day) {
    const std::string version = "1.10." + std::to_string(patch);
    six += "\n## [" + version + "] - 2026-05-" + std::to_string(day) + "\n\n- " +
           (patch == 10 ? "Multi-step test entry for " : "Entry for ") + version + ".\n";
  }
  VOR_ASSERT_EQ(suite::SIX_ENTRY_CHANGELOG, six);
  // The shorter text goes first and the full one is written twice, so the final comparison fails
  // if a write appends or keeps an existing file.
  suite::write_changelog_text(sandbox.path(), suite::ONE_ENTRY_CHANGELOG);
  suite::write_changelog(sandbox.path());
  suite::write_changelog(sandbox.path());
  VOR_ASSERT(file_bytes(sandbox.path() / "CHANGELOG.md") == suite::SIX_ENTRY_CHANGELOG);
}

VOR_TEST("fixture_write_errors_fail_with_the_underlying_error") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // This directory is never created, so writing a sentinel into it fails for want of a parent.
  const fs::path missing = sandbox.path() / "missing";
  const fs::path plain = sandbox.path() / "plain-file";
  suite::write_file(plain, "");
  const std::string sentinel =
      failure_message_of([&] { suite::write_sentinel(missing, "1.10.9"); });
  VOR_ASSERT_EQ(sentinel,
                "failed to create " +
                    harness::debug_repr(suite::utf8_of(missing / "last-seen-version.json")) +
                    ": No such file or directory (os error 2)");
  // A regular file now has the name of the parent directory that make_perch needs, so "brevan/p"
  // cannot be created.
  std::ofstream(sandbox.path() / "brevan") << "a file where the directory belongs";
  const std::string perch = failure_message_of([&] { suite::make_perch(sandbox.path(), "p"); });
  // Only the leading words and the quoted path are compared; the system's reason is left open.
  VOR_ASSERT_MSG(
      contains(perch, "failed to create the perch directory") &&
          contains(perch, harness::debug_repr(suite::utf8_of(sandbox.path() / "brevan" / "p"))),
      perch);
}

}  // namespace

VOR_TEST("frame_failures_are_reported_at_the_callers_line") {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const fs::path missing = sandbox.path() / "missing";
  const fs::path plain = sandbox.path() / "plain-file";
  suite::write_file(plain, "");
  // The variable names a path where nothing exists. It must outlive the loop below, since the
  // actions run there and not when the table is built.
  suite::ScopedEnvVar zem("VOR_BIN_EXE_zem", suite::utf8_of(missing));
  struct Case {
    const char* label;
    // Taken from __LINE__ in the same row as the lambda. Wrapping a row over two lines would make
    // the two numbers differ.
    std::uint32_t line;
    std::function<void()> action;
  };
  // One line each: the line a case stands on is the line its failure must name.
  // clang-format off
  const Case cases[] = {
      {"require_sentinel", __LINE__, [&] { (void)suite::require_sentinel(sandbox.path()); }},
      {"write_sentinel", __LINE__, [&] { suite::write_sentinel(missing, "1.10.9"); }},
      {"make_perch", __LINE__, [&] { suite::make_perch(plain, "p"); }},
      {"lay_out_pending_upgrade", __LINE__, [&] { suite::lay_out_pending_upgrade(plain); }},
      {"hook_idle_command", __LINE__, [&] { (void)suite::hook_idle_command(sandbox.path()); }},
      {"run_hook_idle_command", __LINE__, [&] { (void)suite::run_hook_idle_command(sandbox.path(), "{}"); }},
      {"sqlite_query", __LINE__, [&] { (void)suite::sqlite_query(missing / "x.db", "SELECT 1"); }},
  };
  // clang-format on
  for (const Case& c : cases) {
    // An action that returns normally fails inside failure_position_of, so each case has to raise
    // a harness failure.
    const harness::SourcePos where = testkit_tests::failure_position_of(c.action);
    VOR_ASSERT_EQ(where.line, c.line, c.label);
    // Only the end is compared, because the compiler may record the file with leading directories.
    VOR_ASSERT_MSG(where.file.ends_with("fixture_files_tests.cpp"), c.label + (": " + where.file));
  }
}
