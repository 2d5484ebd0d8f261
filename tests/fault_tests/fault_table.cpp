// The fault table: runs the whole version_changelog suite against fake_zem,
// once per variant, and checks exactly which tests fail and with what message.
// A fault must be caught by the tests that pin its behaviour, and only by
// them; a freedom zem has must pass every test. A second table checks the
// notes the notice's reference test prints about its reference copy, which never
// make it fail.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "aborted_status.hpp"
#include "cli_command.hpp"
#include "harness/assert.hpp"
#include "harness/harness.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;

// One expected failure: running the suite against `variant`, test `test`
// fails and its report holds `message`. A variant with an empty test is a
// freedom: the whole suite passes against it. In a message marked PATH, each
// '/' stands for the system's path separator, and a final "at /" for the
// start of an absolute path ("C:\..." on Windows). "{aborted}" stands for
// the exit code the suite shows for a program that aborted.
enum class Text { Plain, Path };
// Several rows may name the same variant and test. Their messages must then turn up in that one
// test's report, which lets a row check the text on both sides of a part that changes from run to
// run, such as a temporary directory. For example, no_perch_emits_to_orphan pins the words before
// the path in one row and the end of the path in the next.
struct Row {
  std::string_view variant;
  std::string_view test;
  std::string_view message;
  // Plain is the default because many messages hold slashes that are not path separators, as in
  // "</old>" or "$CLAUDE_PLUGIN_ROOT/CHANGELOG.md". Marking such a row PATH would turn those
  // slashes into backslashes on Windows, and the message would no longer be found.
  Text text = Text::Plain;
};
// A short name, so that a row in the table can end in PATH without the enum's name.
constexpr Text PATH = Text::Path;

// clang-format off
constexpr std::array ROWS{
    // Freedoms of zem.
    Row{"none", "", ""},
    Row{"whitespace_stdout", "", ""},
    Row{"stderr_chatter", "", ""},
    Row{"extra_rows", "", ""},
    Row{"extra_columns", "", ""},
    Row{"sentinel_extra_members", "", ""},
    Row{"uppercase_semver", "", ""},
    Row{"no_perch_scratch_dirs", "", ""},
    Row{"more_done_beside_perches", "", ""},

    // Mismatch emission.
    Row{"stdout_on_mismatch", "single_step_mismatch_emits_block",
        "Stop hook must produce no stdout (transport changed to spool, hotfix-260517-6om); got: <vor-version-changelog>\n"},
    Row{"stdout_on_mismatch", "multi_step_mismatch_emits_block_with_step_count",
        "Stop hook must produce no stdout (hotfix-260517-6om); got: <vor-version-changelog>\n"},
    Row{"stdout_on_mismatch", "stop_hook_produces_no_stdout_on_mismatch",
        "Stop hook must produce empty stdout on mismatch (hotfix-260517-6om transport); got: <vor-version-changelog>\n"},
    Row{"stdout_on_mismatch", "block_reason_matches_reference_invariants",
        "Stop hook must produce no stdout (hotfix-260517-6om); got: <vor-version-changelog>\n"},
    Row{"stdout_on_mismatch", "echo_commune_does_not_spawn_when_version_block_fires",
        "Stop hook must produce no stdout (hotfix-260517-6om); got: <vor-version-changelog>\n"},

    Row{"hook_exit_1_on_mismatch", "single_step_mismatch_emits_block", "exit non-zero: exit status: 1"},
    Row{"hook_exit_1_on_mismatch", "multi_step_mismatch_emits_block_with_step_count", "exit non-zero: exit status: 1"},
    Row{"hook_exit_1_on_mismatch", "step_count_floors_to_one_when_changelog_missing_new_entry", "exit non-zero: exit status: 1"},
    Row{"hook_exit_1_on_mismatch", "echo_commune_does_not_spawn_when_version_block_fires", "exit non-zero: exit status: 1"},
    Row{"hook_exit_1_on_mismatch", "stop_hook_produces_no_stdout_on_mismatch", "assertion failed: output.status.success()"},
    Row{"hook_exit_1_on_mismatch", "zem_message_lands_on_self_perch_spool", "assertion failed: output.status.success()"},
    Row{"hook_exit_1_on_mismatch", "block_reason_matches_reference_invariants", "zem exited non-zero: exit status: 1 stderr="},

    Row{"spool_in_home", "single_step_mismatch_emits_block", "version-change message must be in spool"},
    Row{"spool_in_home", "multi_step_mismatch_emits_block_with_step_count", "version-change message must be in spool"},
    Row{"spool_in_home", "step_count_floors_to_one_when_changelog_missing_new_entry", "version-change message must be in spool"},
    Row{"spool_in_home", "block_reason_matches_reference_invariants", "version-change body must be in spool"},
    Row{"spool_in_home", "echo_commune_does_not_spawn_when_version_block_fires",
        "expected version-change message in spool (mismatch present + perch resolved + sentinel mismatched)"},
    Row{"spool_in_home", "zem_message_lands_on_self_perch_spool", "spool DB must exist at /", PATH},
    Row{"spool_in_home", "zem_message_lands_on_self_perch_spool",
        "/brevan/test-zem/spool.db (transport regression \u2014 hotfix-260517-6om)", PATH},

    Row{"no_spool_row", "single_step_mismatch_emits_block", "version-change message must be in spool"},
    Row{"no_spool_row", "multi_step_mismatch_emits_block_with_step_count", "version-change message must be in spool"},
    Row{"no_spool_row", "step_count_floors_to_one_when_changelog_missing_new_entry", "version-change message must be in spool"},
    Row{"no_spool_row", "block_reason_matches_reference_invariants", "version-change body must be in spool"},
    Row{"no_spool_row", "echo_commune_does_not_spawn_when_version_block_fires",
        "expected version-change message in spool (mismatch present + perch resolved + sentinel mismatched)"},
    Row{"no_spool_row", "zem_message_lands_on_self_perch_spool", "/brevan/test-zem/spool.db (transport regression", PATH},

    Row{"two_rows", "step_count_floors_to_one_when_changelog_missing_new_entry",
        "assertion `left == right` failed: exactly one version-change row expected\n  left: 2\n right: 1"},
    Row{"step_count_zero_without_new_entry", "step_count_floors_to_one_when_changelog_missing_new_entry",
        "step_count must floor to 1 (defect 1); got: <vor-version-changelog>\n<old>1.10.9</old>\n<new>1.10.10</new>\n<step_count>0</step_count>"},

    Row{"step_count_off_by_one", "single_step_mismatch_emits_block",
        "got: <vor-version-changelog>\n<old>1.10.9</old>\n<new>1.10.10</new>\n<step_count>2</step_count>"},
    Row{"step_count_off_by_one", "multi_step_mismatch_emits_block_with_step_count",
        "expected step_count=5; got: <vor-version-changelog>\n<old>1.10.5</old>\n<new>1.10.10</new>\n<step_count>6</step_count>"},
    Row{"step_count_off_by_one", "block_reason_matches_reference_invariants",
        "reason missing required substring: \"<step_count>1</step_count>\"\nfull reason:\n<vor-version-changelog>\n"},

    Row{"sentinel_not_rewritten", "single_step_mismatch_emits_block",
        "sentinel must be rewritten to NEW version; got: {\"version\":\"1.10.9\"}"},
    Row{"sentinel_not_rewritten", "stop_hook_produces_no_stdout_on_mismatch",
        "assertion failed: sentinel.contains(\"1.10.10\")"},
    Row{"sentinel_not_rewritten", "echo_commune_does_not_spawn_when_version_block_fires",
        "sentinel must be rewritten to NEW version on the mismatch path; got: {\"version\":\"1.10.9\"}"},

    // Silent paths.
    Row{"emit_on_equal", "sentinel_equal_no_emit",
        "assertion `left == right` failed: match must not enqueue a version-change row\n  left: 1\n right: 0"},
    Row{"rewrite_sentinel_on_equal", "sentinel_equal_no_emit",
        "assertion `left == right` failed: sentinel must be unchanged\n"
        "  left: \"{\\\"version\\\":\\\"1.10.10\\\"}\"\n right: \"{\\\"version\\\": \\\"1.10.10\\\"}\""},
    Row{"first_install_no_sentinel", "first_install_silent_writes_sentinel",
        "sentinel must be created; perch dir exists? stderr= stdout="},
    Row{"first_install_emits", "first_install_silent_writes_sentinel",
        "assertion `left == right` failed: first-install must not enqueue version-change rows\n  left: 1\n right: 0"},
    Row{"first_install_stdout", "first_install_silent_writes_sentinel",
        "first-install must produce empty stdout (hotfix-260517-6om); got stdout: welcome to zem 1.10.10\n stderr: "},
    Row{"malformed_echoes_garbage", "malformed_sentinel_treated_as_first_install",
        "malformed sentinel must NOT trigger stdout (hotfix-260517-6om); got: {\"version\":\"$(echo pwned)\"}\n"},
    Row{"malformed_not_rewritten", "malformed_sentinel_treated_as_first_install",
        "sentinel must be silently rewritten to current version; got: {\"version\":\"$(echo pwned)\"}"},
    Row{"malformed_keeps_garbage", "malformed_sentinel_treated_as_first_install",
        "rewritten sentinel must not retain garbage; got: {\"version\":\"1.10.10\",\"previous\":\"$(echo pwned)\"}"},
    // Faults of the second pass show that it runs after the first has passed.
    Row{"non_json_sentinel_echoed", "malformed_sentinel_treated_as_first_install",
        "malformed JSON sentinel must NOT trigger stdout (hotfix-260517-6om); got: not-json-at-all-just-garbage\n"},
    Row{"non_json_not_rewritten", "malformed_sentinel_treated_as_first_install",
        "sentinel must be silently rewritten to current version; got: not-json-at-all-just-garbage"},

    // Emission guards.
    Row{"ignore_echo_commune", "zem_echo_commune_guard_skips_emission",
        "assertion `left == right` failed: guard must skip spool enqueue\n  left: 1\n right: 0"},
    Row{"echo_commune_after_sentinel_write", "zem_echo_commune_guard_skips_emission",
        "assertion `left == right` failed: guard runs BEFORE mismatch check + sentinel write \u2014 sentinel must be unchanged\n"
        "  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\"\n right: \"{\\\"version\\\":\\\"1.10.10\\\"}\""},
    Row{"ignore_stop_hook_active", "stop_hook_active_skips_emission",
        "assertion `left == right` failed: stop_hook_active must short-circuit before spool enqueue (Pitfall 4)\n  left: 1\n right: 0"},
    Row{"stop_hook_active_writes_sentinel", "stop_hook_active_skips_emission",
        "assertion `left == right` failed: sentinel must be unchanged\n  left: \"{\\\"version\\\":\\\"1.10.9\\\"}\""},
    Row{"no_perch_writes_sentinel", "no_perch_skips_emission",
        "assertion `left == right` failed: sentinel must be unchanged when perch absent\n"},
    Row{"no_perch_stdout", "no_perch_skips_emission", "no-perch must produce no stdout; got: no perch for this session\n"},
    Row{"no_perch_emits_to_orphan", "no_perch_skips_emission",
        "assertion `left == right` failed: no-perch case must not create any version-change spool row (found one at /", PATH},
    Row{"no_perch_emits_to_orphan", "no_perch_skips_emission", "/brevan/orphan)\n  left: 1\n right: 0", PATH},

    // Echo-commune suppression and self-perch landing.
    Row{"spawns_echo_commune", "echo_commune_does_not_spawn_when_version_block_fires", ".more-done was created at /", PATH},
    Row{"spawns_echo_commune", "echo_commune_does_not_spawn_when_version_block_fires",
        "/brevan/test-live-psyche/.more-done \u2014 version-block emission should have early-returned BEFORE "
        "spawn_echo_commune_if_live (REVIEW-FIX #2 broken)", PATH},
    Row{"marker_in_calling_perch", "echo_commune_does_not_spawn_when_version_block_fires", ".more-done found at /", PATH},
    Row{"marker_in_calling_perch", "echo_commune_does_not_spawn_when_version_block_fires",
        "/brevan/test-live/.more-done \u2014 early-return on Emitted is broken", PATH},
    Row{"deliver_to_last_perch", "echo_commune_does_not_spawn_when_version_block_fires",
        "expected version-change message in spool (mismatch present + perch resolved + sentinel mismatched)"},
    Row{"init_signoff_envelope", "zem_message_lands_on_self_perch_spool",
        "version-change body must not match INIT_SIGNOFF envelope shape: <EVENT TYPE=\"init_signoff\">\n"},

    // Notice invariants.
    Row{"expanded_plugin_root", "block_reason_matches_reference_invariants",
        "reason missing required substring: \"<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>\"\n"
        "full reason:\n<vor-version-changelog>\n"},
    Row{"missing_closing_tag", "block_reason_matches_reference_invariants",
        "reason missing required substring: \"</vor-version-changelog>\"\nfull reason:\n"},
    Row{"leftover_placeholder", "block_reason_matches_reference_invariants",
        "reason contains unsubstituted placeholder \"{step_count}\" \u2014 render_notice template regression\n"
        "full reason:\n<vor-version-changelog>\n"},

    // version-remind.
    Row{"remind_space_after_colon", "version_remind_rollback_round_trip",
        "sentinel rolled back to 1.10.9; got: {\"version\": \"1.10.9\"}"},
    Row{"remind_refuses_downgrade", "version_remind_rollback_round_trip", "exit non-zero: exit status: 1"},
    Row{"missing_arg_exits_0", "version_remind_missing_arg_exits_nonzero",
        "missing positional must exit non-zero (zem-emitted); got: exit status: 0"},
    Row{"missing_arg_silent", "version_remind_missing_arg_exits_nonzero", "zem must emit usage / error to stderr"},
    Row{"non_semver_exits_2", "version_remind_non_semver_exits_1",
        "assertion `left == right` failed: non-semver arg must exit 1; stderr=error: 'not-a-version' is not a valid "
        "semver version\n\n  left: 2\n right: 1"},
    Row{"non_semver_aborts", "version_remind_non_semver_exits_1",
        "assertion `left == right` failed: non-semver arg must exit 1; stderr=\n  left: {aborted}\n right: 1"},
    Row{"non_semver_silent_stderr", "version_remind_non_semver_exits_1",
        "stderr must mention `semver`; got: error: bad version 'not-a-version'\n"},
    Row{"sentinel_before_validation", "version_remind_non_semver_exits_1",
        "sentinel must not be written on validation failure"},
};
// clang-format on

// A row's message as this system's suite reports it.
std::string expected_text(const Row& row) {
  // The table is constant, so the changes below are made on a copy.
  std::string text(row.message);
  constexpr std::string_view ABORTED = "{aborted}";
  // Replaces the first "{aborted}" and no later one, so a message can hold it once. In the
  // non_semver_aborts row, "left: {aborted}" becomes "left: " followed by the code. Other braces,
  // such as the "{step_count}" of leftover_placeholder, stay as they are.
  if (const std::size_t at = text.find(ABORTED); at != std::string::npos) {
    text.replace(at, ABORTED.size(), fault_tests::ABORTED_CODE_SHOWN);
  }
  if (row.text == Text::Path) {
    // On Windows the preferred separator is a wide character, hence the cast to char. This step
    // must come before the check below, which compares against the separator already replaced.
    std::replace(text.begin(), text.end(), '/',
                 static_cast<char>(std::filesystem::path::preferred_separator));
    // Where "/" is no absolute path, one starts with its drive instead.
    const std::string at_root = std::string("at ") + text.back();
    // On Windows "/" has no drive and so is not absolute. There "spool DB must exist at /" has
    // become "spool DB must exist at \", while the real path starts like "C:\". Dropping the last
    // character leaves text that still matches. On POSIX systems the slash is kept. Since the last
    // character is read with back(), a PATH row needs a message that is not empty.
    if (!std::filesystem::path("/").is_absolute() && text.ends_with(at_root)) {
      text.pop_back();
    }
  }
  return text;
}

// Rows of one variant stand together, so each variant is one test below.
constexpr bool rows_grouped_by_variant() {
  // Looks for a row that opens a new group although its variant already appeared before the
  // previous row. With variants A, B, A, the row at i = 2 equals the one at j = 0 but differs from
  // its neighbour at 1, so the result is false. With A, A, B no such row exists. The pairwise
  // search is quadratic, but it runs while compiling.
  for (std::size_t i = 1; i < ROWS.size(); ++i) {
    // The bound j + 1 < i leaves out the direct neighbour i - 1, which the condition compares on
    // its own.
    for (std::size_t j = 0; j + 1 < i; ++j) {
      if (ROWS[j].variant == ROWS[i].variant && ROWS[i - 1].variant != ROWS[i].variant) {
        return false;
      }
    }
  }
  return true;
}
// The two functions below count and collect variants by comparing neighbours. A variant split into
// two groups would be taken twice and give two tests of the same name, so the build stops here
// instead.
static_assert(rows_grouped_by_variant(), "keep the rows of one variant together");

// Counts the rows that start a group, meaning the first row and those whose variant differs from
// the row before. Variants A, A, B, C, C give 3. The result is the size of an array type, so it
// has to be known at compile time.
constexpr std::size_t variant_count() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    if (i == 0 || ROWS[i].variant != ROWS[i - 1].variant) {
      ++count;
    }
  }
  return count;
}

// Collects the first row of each group, in table order. The condition must stay the same as in
// variant_count(): if it picked more rows, the write would run past the array, and if it picked
// fewer, empty names would remain at the end and become tests without a name.
constexpr std::array<std::string_view, variant_count()> VARIANTS = [] {
  std::array<std::string_view, variant_count()> variants{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < ROWS.size(); ++i) {
    if (i == 0 || ROWS[i].variant != ROWS[i - 1].variant) {
      variants[next++] = ROWS[i].variant;
    }
  }
  return variants;
}();

// How one test ended, as the suite's JSON report says.
struct Outcome {
  std::string event;   // "ok", "failed" or "ignored"
  std::string output;  // what it printed, its failure message included
};

// The outcome of each test in a JSON report, by name.
std::map<std::string, Outcome> test_outcomes(std::string_view report) {
  // The map sorts by name, the same order as the set of expected names in check_variant(), so the
  // order in which the suite ran its tests has no effect on the comparison.
  std::map<std::string, Outcome> outcomes;
  std::size_t line_start = 0;
  while (line_start < report.size()) {
    // find() gives npos when the last line has no line end. The minimum turns that into the end of
    // the report, so such a line is still read.
    const std::size_t line_end = std::min(report.find('\n', line_start), report.size());
    // With false as the last argument, text that is not JSON gives a discarded value instead of an
    // exception. Stray output between the report's lines is therefore skipped by the check below.
    const nlohmann::json event =
        nlohmann::json::parse(report.substr(line_start, line_end - line_start), nullptr, false);
    // After a last line without a line end this is one past the size of the report, which ends the
    // loop.
    line_start = line_end + 1;
    // is_object() must be asked first, because value() throws on a JSON value that is not an
    // object, the discarded one included. Events of other types, such as those about the suite as
    // a whole, are passed over.
    if (!event.is_object() || event.value("type", "") != "test") {
      continue;
    }
    // A "started" line precedes the one that says how the test ended.
    const std::string kind = event.value("event", "");
    if (kind == "ok" || kind == "failed" || kind == "ignored") {
      // If a name ends twice in one report, the later line wins. A line without "stdout" gives an
      // empty output, which would then fail a check for a message.
      outcomes.insert_or_assign(event.value("name", ""), Outcome{kind, event.value("stdout", "")});
    }
  }
  return outcomes;
}

// Separates names by single spaces and gives an empty string for an empty range. Two lists can
// thus be compared as text, and a failed assertion shows both in full. The explicit conversion to
// std::string lets it take containers of strings and of string views alike.
template <typename Names>
std::string joined(const Names& names) {
  std::string text;
  for (const auto& name : names) {
    text += (text.empty() ? "" : " ") + std::string(name);
  }
  return text;
}

// Works in three steps: the names of the failed tests must equal the expected ones, the exit
// status must agree with that, and then each row's message must occur in its test's output. For a
// freedom there are no expected names, so the suite has to pass completely and the last step has
// nothing to do.
void check_variant(std::string_view variant) {
  suite::CliCommand command(suite::sibling_executable("version_changelog"));
  command.add_arg("--format").add_arg("json");
  // Hands the suite fake_zem as the program to test; the next variable tells fake_zem which
  // variant to act out.
  command.set_env("VOR_BIN_EXE_zem", suite::utf8_of(suite::sibling_executable("fake_zem")));
  command.set_env("FAKE_ZEM_FAULT", std::string(variant));
  const suite::CliOutput output = suite::run_or_fail(command, "version_changelog subprocess");
  const std::string report = suite::lossy_text(output.stdout_bytes);
  std::map<std::string, std::string> failed;
  // The map returned by test_outcomes() lives until the loop ends, so its outputs can be moved out
  // instead of copied. The names are map keys and therefore constant, so they are copied.
  for (auto& [name, outcome] : test_outcomes(report)) {
    if (outcome.event == "failed") {
      failed.emplace(name, std::move(outcome.output));
    }
  }

  // A set, because a test with several rows must be expected once. The seven rows of spool_in_home
  // name six tests, since zem_message_lands_on_self_perch_spool has two rows.
  std::set<std::string_view> expected;
  for (const Row& row : ROWS) {
    // A freedom's row has an empty test and adds nothing here, which leaves the expected set
    // empty.
    if (row.variant == variant && !row.test.empty()) {
      expected.emplace(row.test);
    }
  }
  // Holds views of the keys in failed, so that map must outlive this list and must not lose
  // entries while the list is in use.
  std::vector<std::string_view> failed_names;
  for (const auto& [name, section] : failed) {
    failed_names.push_back(name);
  }
  // Comparing for equality works in both directions: a test that should have caught the fault but
  // passed is reported, and so is a test that failed without a row. The suite's full report goes
  // into the message, as the names alone don't say why a test failed.
  VOR_ASSERT_EQ(joined(failed_names), joined(expected),
                "failed tests against fake_zem variant " + std::string(variant) + "; report:\n" +
                    report + suite::lossy_text(output.stderr_bytes));
  // The suite must exit with 0 if no failure is expected and with 101 otherwise. A status without
  // an exit code counts as -1 and matches neither.
  VOR_ASSERT_EQ(output.status.code().value_or(-1), expected.empty() ? 0 : 101,
                "suite exit status; report:\n" + report);
  for (const Row& row : ROWS) {
    if (row.variant == variant && !row.test.empty()) {
      // at() finds the name because the comparison above has shown that both sets of names are
      // equal. This loop must therefore stay after that assertion.
      const std::string& section = failed.at(std::string(row.test));
      const std::string message = expected_text(row);
      // The message needs to be a part of the output, not the whole of it, so rows can leave out
      // text that varies, such as temporary paths. The rows of one test are checked separately,
      // and their order in the output is not.
      VOR_ASSERT_MSG(suite::contains(section, message), std::string(row.test) + " failed without " +
                                                            harness::debug_repr(message) +
                                                            "; its report:\n" + section);
    }
  }
}

// Every variant fake_zem knows has its rows here, so none goes untried.
void check_every_variant_is_in_the_table() {
  // Given "variants", fake_zem prints the names it knows, one to a line. The comparison goes from
  // that list to the table, so a name newly added to fake_zem fails here until it has a row.
  const suite::CliOutput output = suite::run_or_fail(
      suite::CliCommand(suite::sibling_executable("fake_zem")).add_arg("variants"),
      "fake_zem subprocess");
  std::set<std::string> missing;
  // A view of the output's bytes, which the loop shortens from the front; output itself stays
  // unchanged for the assertion that follows.
  std::string_view listed = output.stdout_bytes;
  while (!listed.empty()) {
    const std::size_t end = std::min(listed.find('\n'), listed.size());
    const std::string_view name = listed.substr(0, end);
    if (std::find(VARIANTS.begin(), VARIANTS.end(), name) == VARIANTS.end()) {
      missing.emplace(name);
    }
    // remove_prefix() must not go past the end, hence the minimum. For "none\nspool" the first
    // round removes 5 characters, the name and its line end. In the second, end is 5 and the view
    // holds 5 characters, so 5 are removed rather than 6.
    listed.remove_prefix(std::min(end + 1, listed.size()));
  }
  // An empty list would leave nothing missing and so pass the comparison below. This assertion
  // makes a failed or silent fake_zem a failure of the test instead.
  VOR_ASSERT_MSG(output.status.success() && !output.stdout_bytes.empty(),
                 "fake_zem variants: " + output.status.diagnostic());
  VOR_ASSERT_EQ(joined(missing), std::string(), "fake_zem variants without a row in the table");
}

// The notice's reference test's notes, for a reference copy made from the live body.
struct ReferenceCase {
  // Also the name of the test that table_tests() makes from this case.
  std::string_view name;
  // The reference file's bytes, or nullopt for no file at all.
  std::optional<std::string> (*reference_from_body)(const std::string& body);
  // The one note expected, or empty for none.
  std::string_view note;
};

// Expected both when there is no reference file and when its bytes are not UTF-8, so the two cases
// share this text. It must agree with the suite's note to the byte, the final line end included.
constexpr std::string_view MISSING_NOTE =
    "NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt missing. "
    "Regenerate via `scripts/dev test zem_tests "
    "version_changelog::tests::print_canonical_block_reason_for_reference -- --ignored "
    "--nocapture`.\n";
// Expected when the file can be read as text but its content is not the live body.
constexpr std::string_view DIFFERS_NOTE =
    "NOTE: reference file at tests/fixtures/version_changelog_block_reference.txt differs from "
    "live output. Regenerate via `scripts/dev test zem_tests "
    "version_changelog::tests::print_canonical_block_reason_for_reference -- --ignored "
    "--nocapture`.\n";

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// ReferenceCase. A new case added here becomes a test of its own with no change further down.
constexpr std::array REFERENCE_CASES{
    ReferenceCase{"reference_missing",
                  [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                  MISSING_NOTE},
    ReferenceCase{"reference_equal_up_to_outer_white_space",
                  [](const std::string& body) -> std::optional<std::string> {
                    // The ideographic space U+3000 lies outside ASCII. A comparison that trimmed
                    // ASCII white space alone would leave it in place and find a difference, so
                    // this case also pins which characters count as white space.
                    return "\n \t" + body + "\n\n\u3000";
                  },
                  ""},
    ReferenceCase{"reference_with_crlf_line_ends",
                  [](const std::string& body) -> std::optional<std::string> {
                    std::string crlf;
                    for (const char c : body) {
                      // Turns "a\nb" into "a\r\nb". The line ends inside the body change too, so
                      // trimming the outer white space can't make the texts equal, and the note
                      // about a difference is expected. Both branches build a std::string because
                      // the conditional needs one common type.
                      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
                    }
                    return crlf;
                  },
                  DIFFERS_NOTE},
    ReferenceCase{
        "reference_not_utf8",
        [](const std::string& body) -> std::optional<std::string> { return body + "\xff"; },
        MISSING_NOTE},
};

// Runs the notice's reference test against fake_zem from a directory holding only
// the case's reference copy, and checks that it passes with the expected note.
void check_reference_case(const ReferenceCase& reference_case) {
  const fs::path fake_zem = suite::sibling_executable("fake_zem");
  // The body comes from fake_zem itself, so the reference copies follow its notice and no second
  // copy of the text has to be kept here.
  const suite::CliOutput notice = suite::run_or_fail(
      suite::CliCommand(fake_zem).add_arg("print-notice"), "fake_zem subprocess");
  // Must live until the suite has run, since it provides the directory the suite works in.
  const suite::Sandbox cwd;
  // For nullopt even the directories are left out, so the suite finds neither the file nor its
  // parents.
  if (const auto reference = reference_case.reference_from_body(notice.stdout_bytes)) {
    fs::create_directories(cwd.path() / "tests" / "fixtures");
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the suite starts. Binary mode keeps Windows from turning "\n" into "\r\n", which
    // would make the case of equal texts differ.
    std::ofstream(cwd.path() / "tests" / "fixtures" / "version_changelog_block_reference.txt",
                  std::ios::binary)
        << *reference;
  }

  // The suite reads the reference copy relative to its working directory.
  suite::CliCommand command(suite::sibling_executable("version_changelog"));
  command.set_current_dir(cwd.path());
  // Limits the run to this one test, by its full name.
  command.add_arg("--exact").add_arg("block_reason_matches_reference_invariants");
  // The note comes from a test that passes, so its output has to be asked for. check_variant()
  // does without this option, as it reads the output of failed tests.
  command.add_arg("--show-output").add_arg("--format").add_arg("json");
  command.set_env("VOR_BIN_EXE_zem", suite::utf8_of(fake_zem));
  // The table expects no failure for "none", so the reference copy is what sets these cases apart.
  command.set_env("FAKE_ZEM_FAULT", "none");
  const suite::CliOutput output = suite::run_or_fail(command, "version_changelog subprocess");
  const std::string report = suite::lossy_text(output.stdout_bytes);
  // Kept in a variable because the iterator and the reference taken below point into it.
  const std::map<std::string, Outcome> outcomes = test_outcomes(report);
  const auto test = outcomes.find("block_reason_matches_reference_invariants");

  // Must come before the output is read: if the test is absent from the report, the iterator is
  // the end of the map and can't be dereferenced.
  VOR_ASSERT_MSG(
      test != outcomes.end() && test->second.event == "ok",
      "the notice's reference test must pass whatever the reference copy; report:\n" + report);
  const std::string& shown = test->second.output;
  // An empty note needs its own check, because an empty string is part of every text and searching
  // for it would prove nothing. Here the output must hold no "NOTE: " at all, whatever the note
  // says.
  if (reference_case.note.empty()) {
    VOR_ASSERT_MSG(!suite::contains(shown, "NOTE: "), "unexpected note; report:\n" + report);
  } else {
    VOR_ASSERT_MSG(suite::contains(shown, reference_case.note),
                   "expected " + harness::debug_repr(reference_case.note) + "; report:\n" + report);
  }
}

// A test entry takes a function without parameters, so the index of the case is compiled into the
// function. The template gives one such function for each index.
template <std::size_t I>
void check_reference_case_at() {
  check_reference_case(REFERENCE_CASES[I]);
}

// The same for variants: check_variant_at<0> runs the first variant of the table,
// check_variant_at<1> the second.
template <std::size_t I>
void check_variant_at() {
  check_variant(VARIANTS[I]);
}

// The names given here are views of string literals, so they stay valid for the whole run. Fields
// of the entry that are not set keep their defaults.
harness::TestEntry table_test(std::string_view name, harness::TestFn fn) {
  harness::TestEntry entry;
  entry.desc.name = name;
  entry.desc.source_file = __FILE__;
  entry.desc.kind = harness::TestKind::Integration;
  entry.fn = fn;
  return entry;
}

// The two index sequences serve to deduce the packs V and R; their values are not used. With
// indices 0 and 1 in V, the first line expands to table_test(VARIANTS[0], &check_variant_at<0>)
// and table_test(VARIANTS[1], &check_variant_at<1>). The check that the table is complete comes on
// top as one more test.
template <std::size_t... V, std::size_t... R>
std::vector<harness::TestEntry> table_tests(std::index_sequence<V...>, std::index_sequence<R...>) {
  return {table_test(VARIANTS[V], &check_variant_at<V>)...,
          table_test(REFERENCE_CASES[R].name, &check_reference_case_at<R>)...,
          table_test("every_variant_is_in_the_table", &check_every_variant_is_in_the_table)};
}

}  // namespace

// Both sequences take their length from the arrays, so the list of tests grows with the tables.
// The entries come in table order and are sorted by name before the harness gets them along with
// the command line; its result is the exit status.
int main(int argc, char** argv) {
  const std::vector<harness::TestEntry> tests =
      table_tests(std::make_index_sequence<VARIANTS.size()>(),
                  std::make_index_sequence<REFERENCE_CASES.size()>());
  return harness::test_main(harness::sorted_by_name(tests), argc, argv);
}
