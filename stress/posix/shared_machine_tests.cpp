// zem on a machine it shares with other users and with root: a run as root
// in a user's home acts as that user and writes nowhere that user could not,
// another local user can neither stall a delivery nor hold its spool, and
// nothing raced in at a spool's journal or linked at spool.db holds a run up
// or leads its writes elsewhere. The tests that need a second user run as
// root and act as nobody through setpriv.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "child_process.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "pending_upgrade.hpp"
#include "raw_zem.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "sqlite_query.hpp"

namespace {

namespace fs = std::filesystem;

// Another user of the machine, with a home of its own.
constexpr uid_t kOtherUser = 4321;

void chown_tree(const fs::path& top, uid_t user) {
  VOR_ASSERT_MSG(::lchown(top.c_str(), user, user) == 0, top.string());
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    VOR_ASSERT_MSG(::lchown(entry.path().c_str(), user, user) == 0, entry.path().string());
  }
}

// Every entry under `top` (itself included) with its owner, mode, size and
// modification time: what a write anywhere in it would change.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> entries;
  const auto add = [&entries](const fs::path& path) {
    struct stat info {};
    VOR_ASSERT_MSG(::lstat(path.c_str(), &info) == 0, path.string());
    entries[path.string()] = std::to_string(info.st_uid) + " " + std::to_string(info.st_mode) +
                             " " + std::to_string(info.st_size) + " " +
                             std::to_string(info.st_mtim.tv_sec) + "." +
                             std::to_string(info.st_mtim.tv_nsec);
  };
  add(top);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    add(entry.path());
  }
  return entries;
}

stress::RawZemResult run_zem(std::vector<std::string> args, const fs::path& home,
                             std::vector<std::pair<std::string, std::optional<std::string>>> env,
                             const fs::path& scratch) {
  stress::RawZemRun run;
  run.args = std::move(args);
  run.home = home;
  run.env = std::move(env);
  const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(scratch));
  return stress::run_raw_zem(run, input.get(), scratch, std::chrono::seconds(20));
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A machine with two users: nobody, whose home zem is pointed at, and
// another user whose own home (readable by all, as homes usually are) holds
// an upgrade pending and a perch whose spool anyone may write.
struct TwoHomes {
  suite::Sandbox sandbox;
  fs::path user;   // nobody's home directory
  fs::path other;  // the other user's home directory; its product home is .vor
  TwoHomes() : user(sandbox.path() / "user"), other(sandbox.path() / "other") {
    stress::open_to_others(sandbox.path());
    fs::create_directory(user);
    chown_tree(user, stress::kNobody);
    fs::create_directories(other / ".vor");
    suite::lay_out_pending_upgrade(other / ".vor");
    const fs::path spool = other / ".vor" / "brevan" / stress::kPerch / "spool.db";
    suite::sqlite_query(spool, "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT)");
    fs::permissions(spool, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read |
                               fs::perms::others_write);
    chown_tree(other, kOtherUser);
  }
  // A link in nobody's home, made by nobody.
  void link(const fs::path& target, const fs::path& at) const {
    fs::create_directory_symlink(target, at);
    VOR_ASSERT(::lchown(at.c_str(), stress::kNobody, stress::kNobody) == 0);
  }
};

}  // namespace

VOR_TEST("stress::root_in_a_users_home_writes_nowhere_that_user_could_not") {
  if (!stress::nobody_prefix()) {
    return;
  }
  // The host under sudo with HOME kept: the user's links lead root's run.
  struct Case {
    const char* name;
    std::function<void(const TwoHomes&)> lay_out;
    std::vector<std::pair<std::string, std::optional<std::string>>> (*env)(const TwoHomes&);
    const char* refusal;
  };
  const Case cases[] = {
      {"~/.vor a link the user made to another user's home",
       [](const TwoHomes& homes) { homes.link(homes.other / ".vor", homes.user / ".vor"); },
       [](const TwoHomes& homes) {
         return std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"VOR_HOME", std::nullopt}, {"HOME", homes.user.string()}};
       },
       "belongs to user 4321, not to user 65534"},
      {"VOR_HOME below a link the user made into another user's home",
       [](const TwoHomes& homes) { homes.link(homes.other, homes.user / "elsewhere"); },
       [](const TwoHomes& homes) {
         return std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"VOR_HOME", (homes.user / "elsewhere" / ".vor").string()}};
       },
       "entries of two users"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"hook-idle", "version-remind"}) {
      const std::string label = std::string(c.name) + ", " + command;
      const TwoHomes homes;
      const suite::Sandbox scratch;
      stress::write_stop_hook_input(scratch.path());
      c.lay_out(homes);
      const auto before = snapshot(homes.other);
      std::vector<std::string> args = {command};
      if (std::string(command) == "version-remind") {
        args.emplace_back("1.0.0");
      }
      const stress::RawZemResult result =
          run_zem(args, homes.user / ".vor", c.env(homes), scratch.path());
      VOR_ASSERT_EQ(result.code, std::string(command) == "hook-idle" ? 0 : 2,
                    label + "; stderr: " + result.stderr_text);
      VOR_ASSERT_EQ(result.stdout_text, std::string(), label);
      VOR_ASSERT_MSG(result.stderr_text.find(c.refusal) != std::string::npos &&
                         line_count(result.stderr_text) == 1,
                     label + ": " + result.stderr_text);
      VOR_ASSERT_MSG(snapshot(homes.other) == before, label + ": the other user's home changed");
    }
  }
}

VOR_TEST("stress::a_home_swapped_for_a_link_under_roots_run_changes_nothing") {
  if (!stress::nobody_prefix()) {
    return;
  }
  // `.vor` moved away and replaced by a link to another user's home while
  // root's Stop hook waits for the lock (the test holds it), or after the run
  // staged its delivery there (strace holds it in the home's flush).
  struct Moment {
    const char* name;
    const char* inject;  // nothing: the lock is held instead
  };
  const Moment moments[] = {
      {"while it waits for the lock", nullptr},
      // Held for less than zem's hard deadline, so that the run goes on after the swap.
      {"after it staged the delivery", "inject=fsync:delay_enter=1000000:when=1"},
  };
  for (const Moment& moment : moments) {
    const std::optional<fs::path> strace =
        moment.inject != nullptr ? stress::usable_strace() : std::nullopt;
    if (moment.inject != nullptr && !strace) {
      continue;
    }
    const TwoHomes homes;
    const suite::Sandbox scratch;
    stress::write_stop_hook_input(scratch.path());
    const fs::path home = homes.user / ".vor";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    suite::lay_out_pending_upgrade(home);
    chown_tree(home, stress::kNobody);
    const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"VOR_HOME", std::nullopt}, {"HOME", homes.user.string()}};
    // root's rewind makes the lock file (nobody's: root acts as nobody).
    VOR_ASSERT_EQ(
        run_zem({"version-remind", std::string(stress::kOldVersion)}, home, env, scratch.path())
            .code,
        0, moment.name);
    const auto before = snapshot(homes.other);

    suite::UniqueFd held;
    stress::RawZemRun run =
        moment.inject != nullptr ? stress::traced_run(*strace, moment.inject) : stress::RawZemRun();
    if (moment.inject == nullptr) {
      held = suite::UniqueFd(::open((home / ".zem-version.lock").c_str(), O_RDONLY | O_CLOEXEC));
      VOR_ASSERT(held.get() >= 0 && ::flock(held.get(), LOCK_EX) == 0);
    }
    const suite::UniqueFd input = stress::open_input(stress::stop_hook_input(scratch.path()));
    const suite::UniqueFd output = stress::open_output(scratch.path() / "out");
    const suite::UniqueFd errors = stress::open_output(scratch.path() / "err");
    run.args = {"hook-idle"};
    run.home = home;
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.fds = {input.get(), output.get(), errors.get()};
    stress::RawZem zem(run);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (moment.inject == nullptr) {
      // Well inside the Stop hook's short wait for the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      while (!fs::exists(home / ".zem-staged-version.json")) {
        VOR_ASSERT_MSG(!zem.ended() && std::chrono::steady_clock::now() < give_up,
                       std::string(moment.name) + ": never staged");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    VOR_ASSERT_MSG(!zem.ended(), std::string(moment.name) + ": the run did not wait");
    fs::rename(home, homes.user / ".vor-moved");
    homes.link(homes.other / ".vor", home);
    held = suite::UniqueFd();

    VOR_ASSERT_EQ(zem.wait(std::chrono::seconds(20)), 0, moment.name);
    const std::string stderr_text = suite::read_whole_file(scratch.path() / "err").value_or("");
    VOR_ASSERT_MSG(!stderr_text.empty(), moment.name);
    VOR_ASSERT_MSG(snapshot(homes.other) == before,
                   std::string(moment.name) + ": the other user's home changed; " + stderr_text);
    VOR_ASSERT_EQ(stress::sentinel_version(homes.user / ".vor-moved").value_or("?"),
                  std::string(stress::kOldVersion), moment.name);
  }
}

VOR_TEST("stress::another_user_can_neither_stall_a_delivery_nor_hold_its_spool") {
  const auto nobody = stress::nobody_prefix();
  if (!nobody) {
    return;
  }
  // root's own home, readable by everyone as `mkdir ~/.vor` makes it.
  const stress::SharedSandbox shared("home", true);
  const suite::Sandbox scratch;
  const fs::path& home = shared.dir;
  stress::open_to_others(home);
  stress::write_stop_hook_input(scratch.path());
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_directory()) {
      stress::open_to_others(entry.path());
    }
  }
  VOR_ASSERT_EQ(run_zem({"hook-idle"}, home, {}, scratch.path()).stderr_text, std::string());
  const fs::path spool = home / "brevan" / stress::kPerch / "spool.db";
  const fs::path lock = home / ".zem-version.lock";
  for (const fs::path& path : {spool, lock, home / "last-seen-version.json"}) {
    struct stat info {};
    VOR_ASSERT_MSG(::stat(path.c_str(), &info) == 0, path.string());
    VOR_ASSERT_EQ(info.st_mode & 0777u, 0600u, path.string());
  }

  // nobody takes what it can: a flock on the home directory, which earlier
  // builds locked, the lock file, and a read transaction on the spool.
  suite::ChildProcess on_home =
      stress::start_as_nobody(*nobody, {"flock", "--nonblock", home.string(), "sleep", "30"});
  suite::ChildProcess on_lock =
      stress::start_as_nobody(*nobody, {"flock", "--nonblock", lock.string(), "sleep", "30"});
  suite::ChildProcess on_spool =
      stress::start_as_nobody(*nobody, {"sqlite3", "-bail", spool.string(), "BEGIN",
                                        "SELECT count(*) FROM messages", ".shell sleep 30"});
  VOR_ASSERT_MSG(!on_lock.wait().success(), "nobody could lock the lock file");
  VOR_ASSERT_MSG(!on_spool.wait().success(), "nobody could read the spool");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  VOR_ASSERT_MSG(!on_home.try_wait(), "nobody could not even flock the home directory");

  const auto started = std::chrono::steady_clock::now();
  const stress::RawZemResult result =
      run_zem({"hook-idle"}, home, {{"VOR_OVERRIDE_PKG_VERSION", "1.10.11"}}, scratch.path());
  const auto took = std::chrono::steady_clock::now() - started;
  VOR_ASSERT_EQ(result.stderr_text, std::string());
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), 2LL);
  VOR_ASSERT_MSG(took < std::chrono::seconds(3), "the delivery waited for nobody's locks");
}

VOR_TEST("stress::a_fifo_or_link_raced_in_at_the_journal_never_holds_a_run") {
  // A second process keeps putting a FIFO, then a link to a file elsewhere,
  // at the journal's name while emitting runs come and go: whatever instant
  // it hits, after zem's own checks included, the run ends by itself and
  // writes nothing through the link.
  const suite::Sandbox home;
  const suite::Sandbox elsewhere;
  const suite::Sandbox scratch;
  suite::lay_out_pending_upgrade(home.path());
  stress::write_stop_hook_input(scratch.path());
  const fs::path victim = elsewhere.path() / "victim";
  suite::write_file(victim, "untouched");
  const fs::path journal = home.path() / "brevan" / stress::kPerch / "spool.db-journal";

  std::atomic<bool> stop{false};
  std::thread racer([&] {
    while (!stop.load()) {
      ::mkfifo(journal.c_str(), 0600);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ::unlink(journal.c_str());
      ::symlink(victim.c_str(), journal.c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      ::unlink(journal.c_str());
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& racer;
    ~Join() {
      stop = true;
      racer.join();
    }
  } const join{stop, racer};
  for (int round = 0; round < 40; ++round) {
    const stress::RawZemResult emitting = run_zem({"hook-idle"}, home.path(), {}, scratch.path());
    VOR_ASSERT_EQ(emitting.code, 0, "round " + std::to_string(round));
    VOR_ASSERT_EQ(emitting.stdout_text, std::string());
    VOR_ASSERT_EQ(run_zem({"version-remind", std::string(stress::kOldVersion)}, home.path(), {},
                          scratch.path())
                      .code,
                  0);
  }
  VOR_ASSERT_EQ(suite::read_whole_file(victim).value_or(""), std::string("untouched"));
}

VOR_TEST("stress::a_spool_hard_linked_to_another_database_is_never_written") {
  const suite::Sandbox home;
  const suite::Sandbox elsewhere;
  const suite::Sandbox scratch;
  suite::lay_out_pending_upgrade(home.path());
  stress::write_stop_hook_input(scratch.path());
  const fs::path other = elsewhere.path() / "other.db";
  suite::sqlite_query(other, "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT)");
  fs::create_hard_link(other, home.path() / "brevan" / stress::kPerch / "spool.db");
  const std::string before = suite::read_whole_file(other).value_or("");

  for (int run = 0; run < 2; ++run) {
    const stress::RawZemResult result = run_zem({"hook-idle"}, home.path(), {}, scratch.path());
    VOR_ASSERT_EQ(result.code, 0);
    VOR_ASSERT_MSG(result.stderr_text.find("one link") != std::string::npos &&
                       line_count(result.stderr_text) == 1,
                   result.stderr_text);
  }
  VOR_ASSERT_EQ(suite::read_whole_file(other).value_or(""), before);
  VOR_ASSERT_MSG(!fs::exists(elsewhere.path() / "other.db-journal"), "a journal beside the other");
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()).value_or("?"),
                std::string(stress::kOldVersion));
}
