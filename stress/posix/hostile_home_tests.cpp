// zem in homes and surroundings that are odd or hostile: homes reached
// through links, FIFOs where zem expects files, standard input that stays
// open or is non-blocking, closed standard descriptors, a home another user
// wrote to, mistyped homes and inputs zem cannot act on. Every hook-idle run
// ends by itself with exit 0 and an empty standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check_helpers.hpp"
#include "child_start.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "raw_zem.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "zem/run_budget.hpp"

namespace {

namespace fs = std::filesystem;

// Counts newlines, not lines: text whose last line lacks its '\n' comes out one short, so "a\nb"
// gives 1 and an empty text gives 0. The tests use it to bound how many diagnostics a run wrote.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A hook-idle run on `home` with its own Stop-hook input file.
stress::RawZemResult hook_idle(
    const fs::path& home, const fs::path& scratch,
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  // The input file must already be in the home: this helper only opens it. `input` stays open
  // until the run has returned, and `env` comes on top of the home set here, so a caller can pass
  // just the variable its case is about.
  stress::RawZemRun run;
  run.args = {"hook-idle"};
  run.home = home;
  run.env = std::move(env);
  const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home));
  return stress::run_raw_zem(run, input.get(), scratch);
}

// Checks only what holds for each hook-idle run, refused or not: exit 0 and nothing on standard
// output. Standard error is left to the caller, as some cases expect silence and others a
// diagnostic; its text goes into the failure message of the exit code.
void assert_well_behaved(const stress::RawZemResult& result, const std::string& label) {
  VOR_ASSERT_EQ(result.code, 0, label + "; stderr: " + result.stderr_text);
  VOR_ASSERT_EQ(result.stdout_text, std::string(), label);
}

}  // namespace

// The files are laid out and checked through the real path, while zem is given a path that goes
// through a link. A notice counted under the real path therefore proves that zem resolved the link
// to the same home and did not make a second one.
VOR_TEST("stress::homes_reached_through_links_get_their_notice") {
  struct Case {
    const char* name;
    fs::path real_home;  // relative to the sandbox, where the files lie
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // relative values
  };
  // In the dot-dot case `plink` leads to <root>/parent, whose parent is <root>, so
  // "plink/../real/." ends at <root>/real. The last case leaves VOR_HOME out, so the home has to
  // come from HOME with .vor below it.
  const Case cases[] = {
      {"VOR_HOME is a link to the home", "real", {{"VOR_HOME", "link"}}},
      {"VOR_HOME below a linked directory", "parent/home", {{"VOR_HOME", "plink/home"}}},
      {"VOR_HOME with dot-dot through a link", "real", {{"VOR_HOME", "plink/../real/."}}},
      {"HOME whose parent is a link (as /home -> var/home)",
       "parent/user/.vor",
       {{"VOR_HOME", std::nullopt}, {"HOME", "plink/user"}}},
  };
  for (const Case& c : cases) {
    const suite::Sandbox sandbox;
    const suite::Sandbox scratch;
    const fs::path& root = sandbox.path();
    fs::create_directories(root / "real");
    fs::create_directories(root / "parent" / "user");
    fs::create_directory_symlink(root / "real", root / "link");
    fs::create_directory_symlink(root / "parent", root / "plink");
    // `real_home` holds no link, so all the fixtures below land in the directory itself. For
    // "parent/home" and "parent/user/.vor" the directory does not exist yet and is made here.
    const fs::path home = root / c.real_home;
    fs::create_directories(home);
    suite::lay_out_pending_upgrade(home);
    stress::write_stop_hook_input(home);

    stress::RawZemRun run;
    run.args = {"hook-idle"};
    run.home = home;
    // Relative values are made absolute under this round's sandbox, and joining the paths keeps
    // links and dots as written: "plink/user" becomes <root>/plink/user. A nullopt is handed on as
    // nullopt, so that variable is not turned into a path.
    for (const auto& [name, value] : c.env) {
      run.env.emplace_back(
          name, value ? std::optional<std::string>((root / *value).string()) : std::nullopt);
    }
    const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home));
    const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
    assert_well_behaved(result, c.name);
    // A home behind a link is an ordinary home: the run must not even mention it.
    VOR_ASSERT_EQ(result.stderr_text, std::string(), c.name);
    VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), 1LL, c.name);
    VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"), std::string(stress::kNewVersion),
                  c.name);
  }
}

// A plain open of a FIFO for reading waits until a writer appears, and here none ever does. Each
// case puts such a FIFO at one path and then checks three things: the exit code, whether the
// notice still got through, and which version the sentinel holds.
VOR_TEST("stress::a_fifo_at_any_path_zem_opens_never_holds_it_up") {
  struct Case {
    const char* path;     // relative to the home; a FIFO nobody writes to
    const char* command;  // hook-idle or version-remind
    int code;
    int rows;  // version-change rows afterwards; -1: the spool itself is a FIFO, not read
    std::string sentinel_after;
  };
  const std::string pending(stress::kOldVersion);
  const std::string current(stress::kNewVersion);
  // The hook-idle cases fall into two groups. With a FIFO at the staged record, the lock, `ready`
  // or the changelog, the notice still arrives and the sentinel moves on. With one at brevan,
  // info.json or a spool file, the sentinel keeps the old version, so the upgrade stays pending. A
  // version-remind run records 1.2.3 in all three of its cases, even where the sentinel itself was
  // the FIFO.
  const Case cases[] = {
      {"last-seen-version.json", "hook-idle", 0, 0, "?"},
      {".zem-staged-version.json", "hook-idle", 0, 1, current},
      {".zem-version.lock", "hook-idle", 0, 1, current},
      {"brevan", "hook-idle", 0, 0, pending},
      {"brevan/test-zem/info.json", "hook-idle", 0, 0, pending},
      {"brevan/test-zem/ready", "hook-idle", 0, 1, current},
      {"brevan/test-zem/spool.db", "hook-idle", 0, -1, pending},
      {"brevan/test-zem/spool.db-journal", "hook-idle", 0, -1, pending},
      {"brevan/test-zem/spool.db-wal", "hook-idle", 0, -1, pending},
      {"CHANGELOG.md", "hook-idle", 0, 1, current},
      {"last-seen-version.json", "version-remind", 0, 0, "1.2.3"},
      {".zem-staged-version.json", "version-remind", 0, 0, "1.2.3"},
      {".zem-version.lock", "version-remind", 0, 0, "1.2.3"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.command) + " with a FIFO at " + c.path;
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    const fs::path fifo = home.path() / c.path;
    // mkfifo fails if the name is taken, and the fixture may have put a file there or, for
    // "brevan", a whole tree. Nothing happens if the path is absent. The parent directory has to
    // remain, as mkfifo does not create it.
    fs::remove_all(fifo);
    VOR_ASSERT_MSG(::mkfifo(fifo.c_str(), 0600) == 0, label);

    stress::RawZemRun run;
    run.args = {c.command};
    if (std::string(c.command) == "version-remind") {
      run.args.push_back("1.2.3");
    }
    run.home = home.path();
    const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home.path()));
    const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
    VOR_ASSERT_EQ(result.code, c.code, label + "; stderr: " + result.stderr_text);
    VOR_ASSERT_EQ(result.stdout_text, std::string(), label);
    // Up to two lines are accepted because some of these runs report the odd file and others have
    // nothing to say.
    VOR_ASSERT_MSG(line_count(result.stderr_text) <= 2, label + ": " + result.stderr_text);
    if (c.rows >= 0) {
      VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), static_cast<long long>(c.rows),
                    label + "; stderr: " + result.stderr_text);
    }
    // A FIFO left at the sentinel is not read here: that would block the test.
    if (!fs::is_fifo(home.path() / "last-seen-version.json")) {
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"), c.sentinel_after, label);
    } else {
      // Reached only while the sentinel is still a FIFO, so it passes just for a case that expects
      // "?". A version-remind run that left the FIFO in place fails here, "?" against "1.2.3",
      // which is how the test shows that the FIFO was replaced.
      VOR_ASSERT_EQ(std::string("?"), c.sentinel_after, label);
    }
  }
}

// The write end is never closed before zem has ended, so zem sees no end of file. It has to stop
// at the end of the first complete JSON value, or give up when the time set aside for input has
// run out.
VOR_TEST("stress::standard_input_left_open_or_non_blocking_is_read_to_one_value") {
  struct Case {
    const char* name;
    bool non_blocking;
    std::chrono::milliseconds delay;  // before the input is written
    bool written;
    long long rows;
  };
  // The 30 ms cases rely on zem still reading that long after its start. A delay of three times
  // the input's share falls well outside it, so that input counts as missing: no notice, the same
  // as when nothing is written.
  const Case cases[] = {
      {"blocking pipe kept open", false, std::chrono::milliseconds(0), true, 1},
      {"non-blocking pipe kept open", true, std::chrono::milliseconds(0), true, 1},
      {"non-blocking pipe written late", true, std::chrono::milliseconds(30), true, 1},
      {"blocking pipe written late", false, std::chrono::milliseconds(30), true, 1},
      {"written after the input's share of the budget", false, 3 * zem::kInputShare, true, 0},
      {"nothing ever written (as `sleep 1000 |`)", false, std::chrono::milliseconds(0), false, 0},
  };
  for (const Case& c : cases) {
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    int ends[2];
    // O_NONBLOCK belongs to the open pipe end and not to the descriptor number, so zem sees it on
    // its standard input as well. Close-on-exec keeps the test's own descriptors out of the
    // children it starts.
    VOR_ASSERT(suite::open_cloexec_pipe(ends, c.non_blocking) == 0);
    const suite::UniqueFd read_end(ends[0]);
    const suite::UniqueFd write_end(ends[1]);
    const suite::UniqueFd out = stress::open_output(scratch.path() / "stdout");
    const suite::UniqueFd err = stress::open_output(scratch.path() / "stderr");
    stress::RawZemRun run;
    run.args = {"hook-idle"};
    run.home = home.path();
    run.fds = {read_end.get(), out.get(), err.get()};
    // zem has to be started before the write: the delay below then runs while it is already
    // waiting for input. Written first, the "late" cases would find their input ready.
    stress::RawZem zem(run);
    if (c.written) {
      std::this_thread::sleep_for(c.delay);
      const std::string input(suite::SESSION_INPUT);
      // In the case written after the input's share, zem may have ended by now. The test's own
      // `read_end` is still open, so the write goes into the pipe and does not fail with EPIPE or
      // raise SIGPIPE.
      VOR_ASSERT(::write(write_end.get(), input.data(), input.size()) ==
                 static_cast<ssize_t>(input.size()));
    }
    // The write end stays open throughout: zem must not wait for its end.
    VOR_ASSERT_EQ(zem.wait(std::chrono::seconds(c.written ? 4 : 15)), 0, c.name);
    const std::string stderr_text = suite::read_whole_file(scratch.path() / "stderr").value_or("");
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), c.rows, c.name + stderr_text);
    // A delivered notice comes with a silent run; a run that got no input in time says so in
    // exactly one line.
    VOR_ASSERT_EQ(line_count(stderr_text), std::size_t{c.rows == 1 ? 0u : 1u}, stderr_text);
  }
}

// open() returns the lowest free descriptor. If zem starts with descriptor 2 closed, the next file
// it opens could become descriptor 2, and a diagnostic would be written into that file. The same
// goes for 1 and standard output.
VOR_TEST("stress::closed_standard_descriptors_never_receive_what_zem_writes") {
  struct Case {
    const char* name;
    std::array<bool, 3> closed;
    long long rows;
  };
  // Closing standard input takes away the session, so those two cases expect no notice. Closing an
  // output alone must not stop the delivery.
  const Case cases[] = {
      {"stdin closed", {true, false, false}, 0},
      {"stdout closed", {false, true, false}, 1},
      {"stderr closed", {false, false, true}, 1},
      {"all three closed", {true, true, true}, 0},
  };
  for (const Case& c : cases) {
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    // A broken perch makes the run report something on every path.
    fs::create_directories(home.path() / "brevan" / "broken");
    suite::write_file(home.path() / "brevan" / "broken" / "info.json", "{");
    const suite::UniqueFd in = stress::open_input(stress::stop_hook_input(home.path()));
    const suite::UniqueFd out = stress::open_output(scratch.path() / "stdout");
    const suite::UniqueFd err = stress::open_output(scratch.path() / "stderr");
    stress::RawZemRun run;
    run.args = {"hook-idle"};
    run.home = home.path();
    // The order is stdin, stdout, stderr, and -1 leaves that descriptor closed in the child. The
    // capture files are opened in each case, but zem gets only those its case leaves open.
    run.fds = {c.closed[0] ? -1 : in.get(), c.closed[1] ? -1 : out.get(),
               c.closed[2] ? -1 : err.get()};
    stress::RawZem zem(run);
    VOR_ASSERT_EQ(zem.wait(std::chrono::seconds(30)), 0, c.name);
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), c.rows, c.name);
    // Looks for the "zem:" prefix of a diagnostic in the regular files of the home other than
    // spool.db. The captured standard error lies in `scratch`, outside this tree, so a diagnostic
    // that went where it should is not found here.
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (entry.is_regular_file() && entry.path().filename() != "spool.db") {
        const std::string text = suite::read_whole_file(entry.path()).value_or("");
        VOR_ASSERT_MSG(text.find("zem:") == std::string::npos,
                       std::string(c.name) + ": a diagnostic went into " + entry.path().string());
      }
    }
    // The sentinel must still parse to a version, whichever it is: text written over it or into it
    // would leave none.
    VOR_ASSERT_MSG(stress::sentinel_version(home.path()).has_value(), c.name);
  }
}

VOR_TEST("stress::a_home_another_user_wrote_to_still_works") {
  // Without a way to run as nobody the test returns here and counts as passed. What follows also
  // needs root, since giving files to another user does.
  const auto nobody = stress::nobody_prefix();
  if (!nobody) {
    return;
  }
  // root (a sudo run, say) left its files in nobody's home: a sentinel and
  // a lock file, both root's and private.
  const stress::SharedSandbox shared("home", true);
  const suite::Sandbox scratch;
  const fs::path& home = shared.dir;
  stress::write_stop_hook_input(home);
  // lchown changes a link itself and not its target. The iterator yields only what lies below
  // `home`, so the directory gets its own chown afterwards.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    VOR_ASSERT(::lchown(entry.path().c_str(), 65534, 65534) == 0);
  }
  // This comes before the root run, so that what root writes next stays root's. As the owner of
  // the directory, nobody can rename over or remove root's files there even where it cannot open
  // them.
  VOR_ASSERT(::chown(home.c_str(), 65534, 65534) == 0);
  {
    stress::RawZemRun root_run;
    root_run.args = {"version-remind", std::string(stress::kOldVersion)};
    root_run.home = home;
    const auto result = stress::run_raw_zem(root_run, -1, scratch.path());
    VOR_ASSERT_EQ(result.code, 0, result.stderr_text);
  }
  suite::write_file(home / ".zem-version.lock", "");
  // With mode 0600 and root as its owner, the lock file cannot be opened by nobody's run at all.
  // The notice and the new sentinel expected below must come about all the same.
  fs::permissions(home / ".zem-version.lock", fs::perms::owner_read | fs::perms::owner_write);

  stress::RawZemRun run;
  run.wrapper = *nobody;
  run.args = {"hook-idle"};
  run.home = home;
  const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home));
  const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
  assert_well_behaved(result, "nobody's run");
  VOR_ASSERT_EQ(result.stderr_text, std::string());
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), 1LL);
  VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"), std::string(stress::kNewVersion));
}

VOR_TEST("stress::files_root_creates_in_a_users_home_belong_to_that_user") {
  const auto nobody = stress::nobody_prefix();
  if (!nobody) {
    return;
  }
  // The host under sudo with HOME kept: root's Stop hooks create the home,
  // the sentinel, the staged record and the spool in nobody's home.
  const stress::SharedSandbox shared("user");
  const suite::Sandbox scratch;
  const fs::path& user_home = shared.dir;
  // Only the user's directory exists and is nobody's; .vor is left for the first hook to make. zem
  // therefore has to take the owner from the parent directory.
  VOR_ASSERT(::chown(user_home.c_str(), 65534, 65534) == 0);
  const fs::path home = user_home / ".vor";
  // Uses lstat so that a link would be judged by its own owner. The home is checked by itself
  // because the iterator leaves it out, and it must have exactly mode 0700, whatever the umask.
  const auto assert_all_nobodys = [&](const std::string& when) {
    struct stat info {};
    VOR_ASSERT(::lstat(home.c_str(), &info) == 0);
    VOR_ASSERT_EQ(info.st_uid, uid_t{65534}, when + ": " + home.string());
    VOR_ASSERT_EQ(info.st_mode & 0777u, 0700u, when + ": the home zem made");
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      VOR_ASSERT(::lstat(entry.path().c_str(), &info) == 0);
      VOR_ASSERT_EQ(info.st_uid, uid_t{65534}, when + ": " + entry.path().string());
      VOR_ASSERT_EQ(info.st_gid, gid_t{65534}, when + ": " + entry.path().string());
    }
  };
  const auto hook = [&](bool as_nobody, const char* version) {
    stress::RawZemRun run;
    if (as_nobody) {
      run.wrapper = *nobody;
    }
    run.args = {"hook-idle"};
    run.home = home;
    // With VOR_HOME removed, zem has to find the home as .vor below HOME, which is the path the
    // checks look at. The version override makes each call look like a later release.
    run.env = {{"VOR_HOME", std::nullopt},
               {"HOME", user_home.string()},
               {"VOR_OVERRIDE_PKG_VERSION", version}};
    // The input lies in `scratch` because the home must not exist before the first run.
    const suite::UniqueFd input = stress::open_input(scratch.path() / "input.json");
    const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
    assert_well_behaved(result, version);
    VOR_ASSERT_EQ(result.stderr_text, std::string(), version);
  };
  suite::write_file(scratch.path() / "input.json", "{\"session_id\":\"test-session\"}");

  hook(false, "1.10.9");  // a first install: the home and the sentinel
  assert_all_nobodys("after root's first install");
  suite::make_perch(home, "test-zem");
  // The test runs as root, so the perch it has just made is root's. It is handed over before the
  // next hook, so that any root-owned file found afterwards was left by zem.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    VOR_ASSERT(::lchown(entry.path().c_str(), 65534, 65534) == 0);
  }
  hook(false, "1.10.10");  // a delivery: the staged record, the spool and its journal
  assert_all_nobodys("after root's delivery");
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), 1LL);

  hook(true, "1.10.11");  // the user's own next delivery writes the same files
  // The count adds up: one notice from 1.10.9 to 1.10.10 by root, and one from 1.10.10 to 1.10.11
  // by nobody. The second can be stored only if root's run left the spool writable for its user.
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), 2LL);
  VOR_ASSERT_EQ(stress::sentinel_version(home).value_or("?"), std::string("1.10.11"));
}

VOR_TEST("stress::links_inside_a_home_only_its_user_can_write_are_followed") {
  // A brevan (or a perch) that is a link: the user made it where only the
  // user can write, and the host follows it; where others can write brevan,
  // anyone could have, and it stays refused by name. A home others can write
  // is refused as a whole.
  struct Case {
    const char* name;
    const char* link;  // relative to the home
    bool owner_only;
    const char* refusal;  // in the one line of a refused run
  };
  const Case cases[] = {
      {"brevan a link, owner-only home", "brevan", true, ""},
      {"a perch a link, owner-only home", "brevan/test-zem", true, ""},
      {"brevan a link, group-writable home", "brevan", false, "may be written by other users"},
      {"a perch a link, group-writable brevan", "brevan/test-zem", false, "symbolic link"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    const suite::Sandbox elsewhere;
    const suite::Sandbox scratch;
    suite::lay_out_pending_upgrade(home.path());
    stress::write_stop_hook_input(home.path());
    const bool brevan = std::string(c.link) == "brevan";
    const fs::path moved = elsewhere.path() / (brevan ? "brevan" : "test-zem");
    // The directory is moved with its contents and a link takes its old name, so the perch is
    // still reached by the usual path. A rename works only within one filesystem, so both
    // sandboxes have to lie on the same one.
    fs::rename(home.path() / c.link, moved);
    fs::create_directory_symlink(moved, home.path() / c.link);
    // What counts is who can write the directory that holds the link: the home for a linked
    // brevan, brevan for a linked perch.
    const fs::path writable = brevan ? home.path() : home.path() / "brevan";
    // The order matters: when `writable` is the home, clearing the bits after the next call would
    // undo the group write it adds. Clearing them first also keeps the home owner-only in the
    // linked-perch case, so the refusal there comes from brevan and not from the home as a whole.
    fs::permissions(home.path(), fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fs::permissions(writable, fs::perms::group_write,
                    c.owner_only ? fs::perm_options::remove : fs::perm_options::add);
    stress::RawZemRun run;
    run.args = {"hook-idle"};
    run.home = home.path();
    const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home.path()));
    const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
    assert_well_behaved(result, c.name);
    // The spool is looked for at the link's target, by a path without the link, to show whether
    // zem followed it.
    const fs::path spool = (brevan ? moved / "test-zem" : moved) / "spool.db";
    if (c.owner_only) {
      VOR_ASSERT_EQ(result.stderr_text, std::string(), c.name);
      VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), 1LL, c.name);
      VOR_ASSERT_MSG(fs::exists(spool), std::string(c.name) + ": the spool is the link's target's");
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                    std::string(stress::kNewVersion), c.name);
    } else {
      VOR_ASSERT_MSG(result.stderr_text.find(c.refusal) != std::string::npos,
                     std::string(c.name) + ": " + result.stderr_text);
      VOR_ASSERT_MSG(!fs::exists(spool), c.name);
      // A refused delivery leaves the old version recorded, so the upgrade is still pending for a
      // later run.
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                    std::string(stress::kOldVersion), c.name);
    }
  }
}

VOR_TEST("stress::relative_and_mistyped_homes_create_nothing") {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;  // "@" = the sandbox
  };
  const Case cases[] = {
      {"relative VOR_HOME", {{"VOR_HOME", "project/.vor"}}},
      {"relative HOME", {{"VOR_HOME", std::nullopt}, {"HOME", "user"}}},
      {"VOR_HOME under a missing directory", {{"VOR_HOME", "@/typo/x"}}},
      {"HOME that does not exist", {{"VOR_HOME", std::nullopt}, {"HOME", "@/nobody-here"}}},
  };
  for (const Case& c : cases) {
    for (const char* command : {"hook-idle", "version-remind"}) {
      const std::string label = std::string(command) + ", " + c.name;
      // A fresh, empty directory for each run; the input and the captured output go to `scratch`,
      // so any entry in `cwd` at the end was made by zem.
      const suite::Sandbox cwd;
      const suite::Sandbox scratch;
      suite::write_file(scratch.path() / "input.json", suite::SESSION_INPUT);
      stress::RawZemRun run;
      run.args = {command};
      if (std::string(command) == "version-remind") {
        run.args.push_back("1.10.9");
      }
      run.home = cwd.path() / "unused";
      run.working_directory = cwd.path();
      for (const auto& [name, value] : c.env) {
        std::optional<std::string> text = value;
        // "@/typo/x" becomes <cwd>/typo/x, while "project/.vor" stays relative and would be
        // resolved against the working directory, which is also `cwd`. Either mistake would
        // therefore leave its files in the directory checked at the end.
        if (text && text->rfind("@", 0) == 0) {
          text = cwd.path().string() + text->substr(1);
        }
        run.env.emplace_back(name, text);
      }
      const suite::UniqueFd input = stress::open_input(scratch.path() / "input.json");
      const stress::RawZemResult result = stress::run_raw_zem(run, input.get(), scratch.path());
      // The same mistake ends differently by command: a hook must not disturb the host and exits
      // 0, while version-remind reports the failure with 2.
      VOR_ASSERT_EQ(result.code, std::string(command) == "hook-idle" ? 0 : 2,
                    label + "; stderr: " + result.stderr_text);
      VOR_ASSERT_EQ(line_count(result.stderr_text), std::size_t{1},
                    label + ": " + result.stderr_text);
      VOR_ASSERT_MSG(fs::is_empty(cwd.path()), label + ": something was created");
    }
  }
}

VOR_TEST("stress::inputs_zem_cannot_act_on_are_refused_in_one_line") {
  // The sentinel is compared as whole text and not only by version, so even a rewrite with the
  // same version in another form would be noticed.
  const std::string pending = suite::sentinel_text(stress::kOldVersion);
  // The one version-length limit: 256 bytes.
  const std::string just_too_long = "1.0.0-" + std::string(251, 'a');
  // "1.0.0-" is 6 bytes and the 251 letters bring it to 257, one byte over the limit. It is SemVer
  // in form, so only its length can get it refused; "ten" is refused for its form.
  for (const std::string& override_text : {std::string("ten"), just_too_long}) {
    // An override that is not SemVer, or too long: neither version is meant,
    // nothing is done.
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    const auto result =
        hook_idle(home.path(), scratch.path(), {{"VOR_OVERRIDE_PKG_VERSION", override_text}});
    assert_well_behaved(result, "invalid override");
    VOR_ASSERT_EQ(line_count(result.stderr_text), std::size_t{1}, result.stderr_text);
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), 0LL);
    VOR_ASSERT_EQ(suite::read_sentinel(home.path()).value_or(""), pending);
  }
  // One version far over the limit (70,006 bytes) and one a single byte over it must get the same
  // answer: exit 1, one line and an untouched sentinel.
  for (const std::string& version : {"1.0.0-" + std::string(70'000, 'a'), just_too_long}) {
    // A version beyond the limit is refused up front.
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    stress::RawZemRun run;
    run.args = {"version-remind", version};
    run.home = home.path();
    const auto result = stress::run_raw_zem(run, -1, scratch.path());
    VOR_ASSERT_EQ(result.code, 1, result.stderr_text);
    VOR_ASSERT_EQ(line_count(result.stderr_text), std::size_t{1}, result.stderr_text);
    VOR_ASSERT_EQ(suite::read_sentinel(home.path()).value_or(""), pending);
  }
  {
    // A relative CLAUDE_PLUGIN_ROOT would read the changelog of the host's
    // working directory (the user's project): ignored with one line, the
    // notice is the one a run without it gives.
    std::optional<std::string> bodies[2];
    // The run without the variable comes first and fills bodies[0]; the relative one fills
    // bodies[1]. Both have the same plugin directory below their working directory, so only the
    // variable differs.
    for (const bool relative : {false, true}) {
      const stress::PendingHome home;
      const suite::Sandbox scratch;
      fs::create_directory(scratch.path() / "plugin");
      // "plugin" does resolve from the working directory, so a run that followed the relative path
      // would find this changelog, and its dates and odd heading could show up in the notice.
      suite::write_file(scratch.path() / "plugin" / "CHANGELOG.md",
                        "# Changelog\n\n## [1.10.10] - 2001-02-03\n\n## [1.10.9.5]\n\n"
                        "## [1.10.9] - 2001-01-01\n");
      stress::RawZemRun run;
      run.args = {"hook-idle"};
      run.home = home.path();
      run.env = {
          {"CLAUDE_PLUGIN_ROOT", relative ? std::optional<std::string>("plugin") : std::nullopt}};
      run.working_directory = scratch.path();
      const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(home.path()));
      const auto result = stress::run_raw_zem(run, input.get(), scratch.path());
      assert_well_behaved(result, "relative CLAUDE_PLUGIN_ROOT");
      if (relative) {
        VOR_ASSERT_EQ(line_count(result.stderr_text), std::size_t{1}, result.stderr_text);
        VOR_ASSERT_MSG(result.stderr_text.find("CLAUDE_PLUGIN_ROOT") != std::string::npos,
                       result.stderr_text);
      }
      VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), 1LL);
      bodies[relative ? 1 : 0] = suite::latest_spool_body(home.path(), stress::kPerch);
    }
    // The fallbacks differ on purpose: if neither run stored a notice, "?" against "!" fails,
    // where two empty values would compare equal.
    VOR_ASSERT_EQ(bodies[1].value_or("?"), bodies[0].value_or("!"));
  }
  {
    // A thousand broken perches: a summary, not a line each.
    const stress::PendingHome home;
    const suite::Sandbox scratch;
    // Each broken perch has an info.json that stops after "[", so it cannot be parsed. The intact
    // perch of the fixture sits among them and must still get its notice.
    for (int i = 0; i < 1000; ++i) {
      const fs::path perch = home.path() / "brevan" / ("broken-" + std::to_string(i));
      fs::create_directory(perch);
      suite::write_file(perch / "info.json", "[");
    }
    const auto result = hook_idle(home.path(), scratch.path());
    assert_well_behaved(result, "1,000 broken perches");
    VOR_ASSERT_MSG(line_count(result.stderr_text) <= 4, result.stderr_text);
    VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), 1LL);
  }
}
