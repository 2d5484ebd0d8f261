// The compare -> enqueue -> record flow of the version check, run in process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "child_process.hpp"
#include "env_var.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "sqlite_query.hpp"
#include "zem/delivery_record.hpp"
#include "zem/diagnostics.hpp"
#include "zem/error.hpp"
#include "zem/notice.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/version_check.hpp"
#include "zem/version_lock.hpp"

namespace {

using suite::read_whole_file;
using suite::sentinel_text;
using suite::spool_count;
using suite::write_file;
using zem::VersionCheckOutcome;

// Builds the input for one run: a zem at 1.10.10, called by `session`, or by no session when it is
// nullopt. As text, 1.10.10 sorts before 1.10.9, so the upgrade cases below hold only if versions
// are compared number by number. The optional from parse_semver is dereferenced unchecked, which
// the fixed literal allows.
zem::VersionCheck check_for(const std::filesystem::path& home,
                            std::optional<std::string> session = "test-session") {
  zem::VersionCheck check;
  check.home = home;
  check.changelog = home / "CHANGELOG.md";
  check.current = *zem::parse_semver("1.10.10");
  check.session_id = std::move(session);
  // Longer than an uncontended run needs to wait; the test that holds the lock in another process
  // shortens it.
  check.lock_timeout = std::chrono::milliseconds(2000);
  return check;
}

// The order hook-idle runs the two in, for a home resolved already.
VersionCheckOutcome check_version_change(const zem::VersionCheck& check,
                                         zem::Diagnostics& diagnostics) {
  // An outcome here means the question was answered without taking the lock. An empty result says
  // nothing final: the locked check has to decide, and it alone is given the diagnostics.
  if (const auto settled = zem::settled_without_lock(check.home, check.current)) {
    return *settled;
  }
  return zem::check_version_change_under_lock(check, diagnostics);
}

// Lets the assertions compare and print outcomes as words. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a new one; "?" is reached only by
// a value outside those listed.
const char* outcome_name(VersionCheckOutcome outcome) {
  switch (outcome) {
    case VersionCheckOutcome::Unchanged:
      return "Unchanged";
    case VersionCheckOutcome::Downgrade:
      return "Downgrade";
    case VersionCheckOutcome::FirstInstallRecorded:
      return "FirstInstallRecorded";
    case VersionCheckOutcome::NoticeDeferred:
      return "NoticeDeferred";
    case VersionCheckOutcome::NoticeEmitted:
      return "NoticeEmitted";
    case VersionCheckOutcome::NoticeAlreadyDelivered:
      return "NoticeAlreadyDelivered";
  }
  return "?";
}

// Each row is one complete run in a fresh home, checked by its outcome, by the sentinel left
// behind and by the rows in the spool. The three belong together: a deferred notice must keep the
// old sentinel, or no later run would see the upgrade again.
VOR_TEST("version_check::tests::outcome_table") {
  struct Case {
    const char* name;
    std::optional<std::string> sentinel;  // nothing: no sentinel file
    std::optional<std::string> session;
    VersionCheckOutcome outcome;
    // Compared in full, so a row whose file must stay untouched also catches a rewrite that means
    // the same.
    std::string sentinel_after;
    long long rows;
  };
  const std::string old_sentinel = sentinel_text("1.10.9");
  const std::string current = sentinel_text("1.10.10");
  // Spacing differs from what zem writes, so a rewrite would show.
  const std::string spaced_current = "{ \"version\": \"1.10.10\" }";
  // Build metadata has no part in SemVer precedence, so 1.10.10+local.3 equals 1.10.10 and stays
  // as it is. A sentinel that yields no version counts as a first install: it is replaced by the
  // current version and no notice is sent, even with a session there to receive one.
  const Case cases[] = {
      {"equal version", spaced_current, "test-session", VersionCheckOutcome::Unchanged,
       spaced_current, 0},
      {"equal precedence, other build", sentinel_text("1.10.10+local.3"), "test-session",
       VersionCheckOutcome::Unchanged, sentinel_text("1.10.10+local.3"), 0},
      {"downgrade keeps the later version", sentinel_text("1.11.0"), "test-session",
       VersionCheckOutcome::Downgrade, sentinel_text("1.11.0"), 0},
      {"first install", std::nullopt, "test-session", VersionCheckOutcome::FirstInstallRecorded,
       current, 0},
      {"version not SemVer", R"x({"version":"$(echo pwned)"})x", "test-session",
       VersionCheckOutcome::FirstInstallRecorded, current, 0},
      {"not JSON", "not-json-at-all-just-garbage", "test-session",
       VersionCheckOutcome::FirstInstallRecorded, current, 0},
      {"version not a string", R"({"version":1})", std::nullopt,
       VersionCheckOutcome::FirstInstallRecorded, current, 0},
      {"no session id", old_sentinel, std::nullopt, VersionCheckOutcome::NoticeDeferred,
       old_sentinel, 0},
      {"no perch for the session", old_sentinel, "other-session",
       VersionCheckOutcome::NoticeDeferred, old_sentinel, 0},
      {"upgrade", old_sentinel, "test-session", VersionCheckOutcome::NoticeEmitted, current, 1},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::make_perch(home.path(), "test-zem");
    suite::write_changelog(home.path());
    // Writing an empty file for nullopt would test unreadable content instead of a first install,
    // so no file is made at all.
    if (c.sentinel) {
      write_file(home.path() / "last-seen-version.json", *c.sentinel);
    }
    zem::CollectedDiagnostics diagnostics;
    const VersionCheckOutcome outcome =
        check_version_change(check_for(home.path(), c.session), diagnostics);
    VOR_ASSERT_EQ(std::string(outcome_name(outcome)), std::string(outcome_name(c.outcome)), c.name);
    // A delivery's sentinel carries the delivery after the version.
    std::string sentinel =
        read_whole_file(home.path() / "last-seen-version.json").value_or("<none>");
    // What follows the version differs from one delivery to the next, so it cannot be compared
    // with a fixed text. The prefix ends in a comma, which requires a further field; a match is
    // then reduced to the plain form so that one comparison serves every row.
    if (c.rows == 1 && sentinel.rfind(R"({"version":"1.10.10",)", 0) == 0) {
      sentinel = current;
    }
    VOR_ASSERT_EQ(sentinel, c.sentinel_after, c.name);
    VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), c.rows, c.name);
    // Sentinel content is outside input and must not be echoed in messages. Only the row holding
    // `$(echo pwned)` can trip this; for the others it holds trivially.
    for (const std::string& message : diagnostics.messages) {
      VOR_ASSERT_MSG(message.find("pwned") == std::string::npos,
                     std::string(c.name) + ": sentinel content leaked into " + message);
    }
  }
}

// What a run killed after its enqueue (or a power cut that lost its final
// rename) leaves: the delivery staged for perch `staged_perch` and, when
// `enqueued`, its notice in that perch's spool under the delivery's key.
zem::DeliveryRecord leave_interrupted_delivery(const std::filesystem::path& home,
                                               const std::string& staged_perch, bool enqueued) {
  // The transition is the one check_for produces against a 1.10.9 sentinel. With any other pair
  // the next run would start a delivery of its own instead of resuming this one.
  zem::DeliveryRecord record =
      zem::new_delivery(*zem::parse_semver("1.10.9"), *zem::parse_semver("1.10.10"), staged_perch);
  // Held to the end of the function, as both staging and the enqueue happen under it in a real
  // run. It must be gone before the caller starts a check, which would otherwise wait for it and
  // defer.
  const auto lock = zem::VersionLock::acquire(home, std::chrono::milliseconds(2000));
  // As zem stages: the spool and zem's table are there before a record names
  // the perch.
  const zem::PreparedSpool spool =
      zem::prepare_spool(home / "brevan" / staged_perch / "spool.db",
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
  VOR_ASSERT(spool.ready() && spool.has_zem_table());
  // Set before staging, because the record on disk has to say that zem's table existed. That is
  // what later lets a run conclude that a spool without the table was replaced, and may have held
  // the notice.
  record.zem_table = true;
  zem::stage_delivery(lock.home(), record, lock);
  if (enqueued) {
    // The key is the record's own, so a run that resumes the delivery offers the same key and
    // enqueue_once adds no second row.
    zem::enqueue_once(home / "brevan" / staged_perch / "spool.db",
                      {zem::kNoticeSender, "notice", record.delivery_key()},
                      std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  // The sentinel is deliberately not written: it still says 1.10.9, so the next run sees an
  // upgrade and a staged delivery together.
  return record;
}

// Whoever runs next must finish the staged delivery, where it was staged and not in its own perch.
// With the row already in, the count stays at 1; without it, the run adds it to test-zem even when
// called from other-session.
VOR_TEST("version_check::tests::interrupted_delivery_is_finished_by_any_session") {
  struct Case {
    const char* name;
    bool enqueued;                       // the interrupted run got its row in
    bool staged_perch_removed;           // and its perch went away since
    std::optional<std::string> session;  // of the run that comes next
    VersionCheckOutcome outcome;
    long long rows_in_staged;
    long long rows_in_other;
  };
  const Case cases[] = {
      {"same session, row in", true, false, "test-session",
       VersionCheckOutcome::NoticeAlreadyDelivered, 1, 0},
      {"other session, row in", true, false, "other-session",
       VersionCheckOutcome::NoticeAlreadyDelivered, 1, 0},
      {"no session at all, row in", true, false, std::nullopt,
       VersionCheckOutcome::NoticeAlreadyDelivered, 1, 0},
      {"other session, killed before the enqueue", false, false, "other-session",
       VersionCheckOutcome::NoticeEmitted, 1, 0},
      // Nothing in the home tells whether the key went in before the perch
      // went: it may have, so it counts as delivered.
      {"staged perch gone, row in", true, true, "other-session",
       VersionCheckOutcome::NoticeAlreadyDelivered, 0, 0},
      {"staged perch gone, killed before the enqueue", false, true, "other-session",
       VersionCheckOutcome::NoticeAlreadyDelivered, 0, 0},
      {"staged perch gone and no perch calling", false, true, std::nullopt,
       VersionCheckOutcome::NoticeAlreadyDelivered, 0, 0},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::lay_out_pending_upgrade(home.path());
    suite::make_listener_perch(home.path(), "other-zem", "other-session");
    const zem::DeliveryRecord record =
        leave_interrupted_delivery(home.path(), "test-zem", c.enqueued);
    // Takes the spool along with the perch, so the next run can no longer look the key up. The
    // rows for this case expect 0 in both spools: a possible loss is preferred to a notice
    // delivered twice.
    if (c.staged_perch_removed) {
      std::filesystem::remove_all(home.path() / "brevan" / "test-zem");
    }
    zem::CollectedDiagnostics diagnostics;
    const VersionCheckOutcome outcome =
        check_version_change(check_for(home.path(), c.session), diagnostics);
    VOR_ASSERT_EQ(std::string(outcome_name(outcome)), std::string(outcome_name(c.outcome)), c.name);
    VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), c.rows_in_staged, c.name);
    VOR_ASSERT_EQ(spool_count(home.path(), "other-zem"), c.rows_in_other, c.name);
    // The sentinel and the staged record change together: once delivered, the version is 1.10.10
    // and the record is gone; while deferred, the version stays 1.10.9 and the record remains for
    // the next run.
    const bool delivered = c.outcome != VersionCheckOutcome::NoticeDeferred;
    VOR_ASSERT_EQ(zem::read_sentinel(home.path()).version->to_string(),
                  std::string(delivered ? "1.10.10" : "1.10.9"), c.name);
    const auto staged = zem::read_staged_delivery(home.path()).record;
    VOR_ASSERT_EQ(staged.has_value(), !delivered, c.name);
    if (c.rows_in_other == 1) {
      const auto key = suite::read_whole_file(home.path() / "last-seen-version.json");
      VOR_ASSERT_MSG(key && key->find(record.generation) != std::string::npos,
                     std::string(c.name) + ": the moved delivery keeps its generation");
    }
  }
}

// The leftover record goes from 1.10.8 to 1.10.9, while the pending upgrade goes from 1.10.9 to
// 1.10.10. Resuming it would announce the wrong change, so the run must make a new delivery, seen
// by one row and by a sentinel without the old generation.
VOR_TEST("version_check::tests::a_delivery_staged_for_another_transition_is_not_resumed") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  const zem::DeliveryRecord old =
      zem::new_delivery(*zem::parse_semver("1.10.8"), *zem::parse_semver("1.10.9"), "test-zem");
  {
    // The inner block ends the lock's life before the check below asks for the same lock.
    const auto lock = zem::VersionLock::acquire(home.path(), std::chrono::milliseconds(2000));
    zem::stage_delivery(lock.home(), old, lock);
  }
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeEmitted);
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 1LL);
  const auto sentinel = read_whole_file(home.path() / "last-seen-version.json").value_or("");
  VOR_ASSERT_MSG(sentinel.find(old.generation) == std::string::npos, sentinel);
}

// Staging comes before the enqueue so that a crash between them can be resumed. If a run went on
// after failing to stage, each session would put its own copy of the notice in its own spool.
VOR_TEST("version_check::tests::an_obstacle_to_staging_enqueues_nothing_in_any_session") {
  // A directory at the staged name cannot be replaced: every run must fail
  // before its enqueue, whichever session it comes from.
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  std::filesystem::create_directory(home.path() / zem::kStagedDeliveryFileName);
  for (const char* session : {"test-session", "second-session", "third-session"}) {
    // Each session gets a perch that could take the notice, so an empty spool shows that staging
    // stopped the run, not that there was nowhere to deliver. test-session has this perch besides
    // test-zem, which is why test-zem is counted separately after the loop.
    suite::make_listener_perch(home.path(), std::string(session) + "-perch", session);
    zem::CollectedDiagnostics diagnostics;
    bool failed = false;
    try {
      check_version_change(check_for(home.path(), session), diagnostics);
    } catch (const zem::Error& error) {
      // A run that throws nothing, or an error that does not name the obstructing entry, leaves
      // this false and fails the test.
      failed = std::string(error.what()).find(zem::kStagedDeliveryFileName) != std::string::npos;
    }
    VOR_ASSERT_MSG(failed, session);
    VOR_ASSERT_EQ(spool_count(home.path(), std::string(session) + "-perch"), 0LL, session);
  }
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 0LL);
  VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or(""),
                sentinel_text("1.10.9"));
}

VOR_TEST("version_check::tests::staged_files_of_killed_runs_are_removed_under_the_lock") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  // The content breaks off in the middle of the JSON, as a write cut short would leave it. Its
  // version 9.9 must have no influence on the outcome, which is still an upgrade to 1.10.10.
  write_file(home.path() / ".zem-tmp-12345-00ff00ff00ff00ff", "{\"version\":\"9.9");
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeEmitted);
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    // rfind with position 0 can match only at the start, so the check is for the prefix alone. It
    // covers the run's own temporary files as well as the planted one.
    VOR_ASSERT_MSG(entry.path().filename().string().rfind(".zem-tmp-", 0) != 0,
                   entry.path().string());
  }
}

// The first run ends with its delivery recorded and nothing staged. Once the sentinel is set back,
// the same transition is a new delivery with a key of its own: under the old key enqueue_once
// would add nothing and the count would stay at 1, not 2.
VOR_TEST("version_check::tests::rewinding_the_sentinel_delivers_the_notice_again") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  zem::CollectedDiagnostics diagnostics;
  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeEmitted);
  {
    const auto lock = zem::VersionLock::acquire(home.path(), std::chrono::milliseconds(2000));
    zem::write_sentinel(lock.home(), *zem::parse_semver("1.10.9"), lock);
  }
  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeEmitted);
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 2LL);
}

VOR_TEST("version_check::tests::spool_that_is_not_a_database_keeps_the_notice_pending") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  const std::string garbage(4096, 'x');
  // 4096 bytes of `x` lack the header every SQLite database starts with. An empty file would not
  // do here, since SQLite accepts one as a new database.
  write_file(home.path() / "brevan" / "test-zem" / "spool.db", garbage);
  zem::CollectedDiagnostics diagnostics;

  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeDeferred);
  // Checked before messages[0] is read, and it also requires the failure to be reported once, not
  // at each step that meets it.
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1});
  VOR_ASSERT_MSG(diagnostics.messages[0].find("test-zem") != std::string::npos &&
                     diagnostics.messages[0].find("not a database") != std::string::npos,
                 diagnostics.messages[0]);
  VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or(""),
                sentinel_text("1.10.9"), "the sentinel is not advanced");
  VOR_ASSERT_MSG(!zem::read_staged_delivery(home.path()).record, "nothing is staged there");
  VOR_ASSERT_EQ(read_whole_file(home.path() / "brevan" / "test-zem" / "spool.db").value_or(""),
                garbage, "the foreign file is left alone");
}

VOR_TEST("version_check::tests::a_pending_delivery_is_settled_by_what_its_spool_became") {
  // A run staged the delivery in test-zem and was killed before its enqueue;
  // then the spool changed. Runs from other-session (or test-session's own)
  // follow until one settles it, a few more than the refusals a live perch is
  // allowed.
  struct Case {
    const char* name;
    // Applied to the perch directory after staging and before the first following run, so each run
    // sees only the changed state.
    std::function<void(const std::filesystem::path& perch)> change;
    int runs_deferred;         // before the one that settles it
    long long rows_staged;     // in test-zem's spool at the end
    long long rows_other;      // in other-zem's
    bool delivered;            // the new version recorded
    bool own_session = false;  // the runs come from test-session, not other-session
  };
  // The returned function keeps only the pointer, so the statement must outlive the table; string
  // literals and kView do.
  const auto sql = [](const char* statement) {
    return [statement](const std::filesystem::path& perch) {
      suite::sqlite_query(perch / "spool.db", statement);
    };
  };
  const int refusals = static_cast<int>(zem::kRefusalsBeforeMove);
  // The view has the columns a reader would ask for, but SQLite refuses an insert into a view
  // without a trigger. The spool thus opens as a valid database and still turns each notice away.
  const char* const kView =
      "DROP TABLE messages; CREATE VIEW messages AS SELECT 1 AS from_id, 2 AS body";
  // Three endings are told apart. A live perch that refuses is retried up to the limit, then
  // another session's run moves the notice: were the limit 3, three runs would defer and the
  // fourth would deliver to other-zem. A spool that may have held the notice counts as delivered
  // with no new row. A file that is no database, under a live perch, waits without counting
  // refusals.
  const Case cases[] = {
      {"unchanged: resumed where it was staged", [](const std::filesystem::path&) {}, 0, 1, 0,
       true},
      {"messages became a view: refused a few times, then moved", sql(kView), refusals, 0, 1, true},
      {"messages became a view, only its own session stops: tried again, counted no further",
       sql(kView), refusals + 2, 0, 0, false, true},
      {"messages needs a column zem does not fill: moved in the end",
       sql("DROP TABLE messages;"
           " CREATE TABLE messages (id INTEGER PRIMARY KEY, from_id, body, to_id NOT NULL)"),
       refusals, 0, 1, true},
      // zem's table was made before the record was staged: a spool without it
      // was made afresh or replaced since, perhaps after the commit.
      {"zem's table replaced by another writer's: it may have held the notice",
       sql("DROP TABLE zem_deliveries; CREATE TABLE zem_deliveries (id, note)"), 0, 0, 0, true},
      {"the spool made afresh, empty: it may have held the notice",
       [](const std::filesystem::path& perch) { write_file(perch / "spool.db", ""); }, 0, 0, 0,
       true},
      {"the spool removed: it may have held the notice",
       [](const std::filesystem::path& perch) { std::filesystem::remove(perch / "spool.db"); }, 0,
       0, 0, true},
      {"no longer a database, the perch live: it waits",
       [](const std::filesystem::path& perch) {
         write_file(perch / "spool.db", std::string(4096, 'x'));
       },
       refusals + 2, 0, 0, false},
      {"no longer a database, the perch ended: it may have held the notice",
       [](const std::filesystem::path& perch) {
         write_file(perch / "spool.db", std::string(4096, 'x'));
         // Removing `ready` is what marks the perch as ended. Together with an unreadable spool it
         // leaves nothing to wait for and no way to look the key up, so the delivery is closed at
         // once.
         std::filesystem::remove(perch / "ready");
       },
       0, 0, 0, true},
      {"the perch ended, the spool readable: moved at once",
       [](const std::filesystem::path& perch) { std::filesystem::remove(perch / "ready"); }, 0, 0,
       1, true},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    suite::lay_out_pending_upgrade(home.path());
    suite::make_listener_perch(home.path(), "other-zem", "other-session");
    const std::filesystem::path perch = home.path() / "brevan" / "test-zem";
    const zem::DeliveryRecord record = leave_interrupted_delivery(home.path(), "test-zem", false);
    c.change(perch);
    int deferred = 0;
    zem::CollectedDiagnostics diagnostics;
    const zem::VersionCheck next =
        check_for(home.path(), c.own_session ? "test-session" : "other-session");
    // The bound is tested first, so no further run is made once it is reached. Only deferring runs
    // are counted: a case settled by its first run ends at 0, and one that never settles ends at
    // refusals + 2, which is why those rows expect that number.
    while (deferred < refusals + 2 &&
           check_version_change(next, diagnostics) == VersionCheckOutcome::NoticeDeferred) {
      ++deferred;
    }
    std::string said;
    for (const std::string& line : diagnostics.messages) {
      said += line + "\n";
    }
    VOR_ASSERT_EQ(deferred, c.runs_deferred, std::string(c.name) + "\n" + said);
    VOR_ASSERT_EQ(spool_count(home.path(), "other-zem"), c.rows_other, c.name);
    // Zero is not asserted, because several changes leave a spool where a count means little: the
    // view yields a row of its own, and the overwritten file is no database.
    if (c.rows_staged == 1) {
      VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 1LL, c.name);
    }
    VOR_ASSERT_EQ(zem::read_sentinel(home.path()).version->to_string(),
                  std::string(c.delivered ? "1.10.10" : "1.10.9"), c.name);
    const auto staged = zem::read_staged_delivery(home.path()).record;
    VOR_ASSERT_EQ(staged.has_value(), !c.delivered, c.name);
    if (staged) {
      VOR_ASSERT_EQ(staged->delivery_key(), record.delivery_key(), c.name);
      // In the own-session case refusals + 2 runs were turned away, yet the stored count stops at
      // the limit. In the other case still pending, the file is no database, and that is not
      // counted as a refusal at all.
      VOR_ASSERT_EQ(staged->refused, c.own_session ? zem::kRefusalsBeforeMove : 0U, c.name);
    }
  }
}

// A process that takes the version lock and keeps it until it is killed
// (zem_lock_holder); returned once it holds the lock.
suite::ChildProcess hold_lock_in_child(const std::filesystem::path& home,
                                       const std::filesystem::path& ready) {
  // A separate process is needed because the test is about a holder that dies without releasing
  // the lock, which a lock object in this process could not show.
  std::variant<suite::ChildProcess, suite::StartError> started = suite::ChildProcess::spawn(
      {suite::sibling_executable("zem_lock_holder").string(), home.string(), ready.string()},
      suite::process_environment());
  if (const auto* error = std::get_if<suite::StartError>(&started)) {
    VOR_FAIL("cannot start zem_lock_holder: " + error->diagnostic());
  }
  suite::ChildProcess holder = std::move(std::get<suite::ChildProcess>(started));
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The `ready` file is the child's only signal that it holds the lock. Its exit is checked on
  // each pass, so a child that dies early fails the test at once instead of after 20 s.
  while (!std::filesystem::exists(ready)) {
    VOR_ASSERT_MSG(!holder.try_wait().has_value(), "zem_lock_holder ended without the lock");
    VOR_ASSERT_MSG(std::chrono::steady_clock::now() < give_up_at,
                   "zem_lock_holder did not take the lock within 20 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return holder;
}

VOR_TEST("version_check::tests::lock_holder_blocks_until_killed_never_after") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  // Keeps the signal file out of the home under test, whose contents the version check works on.
  const suite::Sandbox scratch;
  suite::ChildProcess holder = hold_lock_in_child(home.path(), scratch.path() / "locked");
  zem::CollectedDiagnostics diagnostics;

  zem::VersionCheck impatient = check_for(home.path());
  // The lock stays held however long this run waits, so a short limit gives the same answer
  // sooner. The pending 1.10.9 upgrade ensures that the run gets as far as asking for the lock.
  impatient.lock_timeout = std::chrono::milliseconds(100);
  VOR_ASSERT_MSG(
      check_version_change(impatient, diagnostics) == VersionCheckOutcome::NoticeDeferred,
      "a held lock makes the run give up, not wait forever");
  VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{1});
  VOR_ASSERT_MSG(diagnostics.messages[0].find("held the lock") != std::string::npos,
                 diagnostics.messages[0]);
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 0LL);

  holder.kill_group();
  // Killing only sends the request; waiting makes sure the process has ended, and with it its hold
  // on the lock, before the next run tries. That run must then deliver the notice the first one
  // deferred, exactly once.
  holder.wait();
  VOR_ASSERT(check_version_change(check_for(home.path()), diagnostics) ==
             VersionCheckOutcome::NoticeEmitted);
  VOR_ASSERT_EQ(spool_count(home.path(), "test-zem"), 1LL);
}

}  // namespace
