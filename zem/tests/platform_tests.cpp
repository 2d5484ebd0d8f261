// The platform layer as the core relies on it, on every system: what an open
// by name finds (one step beneath a directory, a walk, or Windows' check of
// each component), that no link is followed or removed through, that a
// replace lands while a reader holds the file, the home's lock, and the open
// SQLite is given.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_link.hpp"
#include "zem/error.hpp"
#include "zem/platform/checked_open.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/home_lock.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = zem::platform;
using platform::EntryKind;
using platform::Found;
using platform::LinkPolicy;
using platform::RemoveStatus;

const char* status_name(Found status) {
  switch (status) {
    case Found::Opened:
      return "Opened";
    case Found::Missing:
      return "Missing";
    case Found::Link:
      return "Link";
    case Found::Other:
      return "Other";
  }
  return "?";
}

// A tree under `root`: a/info.json (a file), a/fifo (not on Windows, which
// has none), a/dir/, a/file-link and a/dir-link (links into the tree), plain
// (a file), linked-dir -> a. The links go when it is dropped.
class Tree {
 public:
  explicit Tree(const fs::path& root) {
    fs::create_directories(root / "a" / "dir");
    suite::write_file(root / "a" / "info.json", "{}");
    suite::write_file(root / "plain", "x");
#if !defined(_WIN32)
    VOR_ASSERT(::mkfifo((root / "a" / "fifo").c_str(), 0600) == 0);
#endif
    link(root / "a" / "info.json", root / "a" / "file-link");
    link(root / "a" / "dir", root / "a" / "dir-link");
    link(root / "a", root / "linked-dir");
  }

 private:
  void link(const fs::path& target, const fs::path& at) {
    links_.push_back(std::make_unique<zem_test::TestLink>(target, at));
  }

  std::vector<std::unique_ptr<zem_test::TestLink>> links_;
};

VOR_TEST("platform::tests::open_file_beneath_a_directory_finds_what_is_there") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  struct Case {
    const char* relative;
    Found expected;
  };
  const Case cases[] = {
    {"a/info.json", Found::Opened},
    {"plain", Found::Opened},
    {"a/none", Found::Missing},
    {"none/info.json", Found::Missing},
    {"plain/info.json", Found::Missing},  // a file on the way
    {"a/file-link", Found::Link},
    {"linked-dir/info.json", Found::Link},  // a link on the way
    {"a/dir-link/x", Found::Link},
#if !defined(_WIN32)
    {"a/fifo", Found::Other},  // opened without blocking, then refused
#endif
    {"a/dir", Found::Other},
  };
  const suite::Sandbox root;
  const Tree tree(root.path());
  const auto opened = platform::Directory::open(root.path());
  VOR_ASSERT(opened.directory.has_value());
  for (const Case& c : cases) {
    const platform::OpenedFile file = opened.directory->open_file(c.relative);
    VOR_ASSERT_EQ(std::string(status_name(file.status)), std::string(status_name(c.expected)),
                  c.relative);
    VOR_ASSERT_EQ(file.file.valid(), c.expected == Found::Opened, c.relative);
  }
}

VOR_TEST("platform::tests::directories_and_files_by_path") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  const suite::Sandbox root;
  const Tree tree(root.path());
  const fs::path& r = root.path();

  const auto directory_status = [](const fs::path& path) {
    return static_cast<int>(platform::Directory::open(path).status);
  };
  VOR_ASSERT_EQ(directory_status(r / "a"), static_cast<int>(Found::Opened));
  VOR_ASSERT_EQ(directory_status(r / "a" / ""), static_cast<int>(Found::Opened));
  VOR_ASSERT_EQ(directory_status(r / "none"), static_cast<int>(Found::Missing));
  VOR_ASSERT_EQ(directory_status(r / "linked-dir"), static_cast<int>(Found::Link));
  VOR_ASSERT_EQ(directory_status(r / "a" / "file-link"), static_cast<int>(Found::Link));
  VOR_ASSERT_EQ(directory_status(r / "plain"), static_cast<int>(Found::Other));

  const auto file_status = [](const fs::path& path, LinkPolicy links) {
    return std::string(status_name(platform::open_regular_file(path, links).status));
  };
  VOR_ASSERT_EQ(file_status(r / "a" / "file-link", LinkPolicy::Refuse), std::string("Link"));
  VOR_ASSERT_EQ(file_status(r / "a" / "file-link", LinkPolicy::Follow), std::string("Opened"));
  VOR_ASSERT_EQ(file_status(r / "a" / "dir-link", LinkPolicy::Refuse), std::string("Link"));
  VOR_ASSERT_EQ(file_status(r / "a" / "dir-link", LinkPolicy::Follow), std::string("Other"));
  VOR_ASSERT_EQ(file_status(r / "none", LinkPolicy::Refuse), std::string("Missing"));

  VOR_ASSERT(platform::entry_kind(r / "plain") == EntryKind::Regular);
  VOR_ASSERT(platform::entry_kind(r / "a" / "dir") == EntryKind::Directory);
  VOR_ASSERT(platform::entry_kind(r / "a" / "file-link") == EntryKind::Link);
  VOR_ASSERT(platform::entry_kind(r / "a" / "dir-link") == EntryKind::Link);
  VOR_ASSERT(platform::entry_kind(r / "none") == EntryKind::Missing);
#if !defined(_WIN32)
  VOR_ASSERT_EQ(file_status(r / "a" / "fifo", LinkPolicy::Follow), std::string("Other"));
  VOR_ASSERT(platform::entry_kind(r / "a" / "fifo") == EntryKind::Other);
#endif
}

VOR_TEST("platform::tests::a_held_directory_lists_and_looks_up_links_as_entries") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  const suite::Sandbox root;
  const Tree tree(root.path());
  const auto opened = platform::Directory::open(root.path() / "a");
  VOR_ASSERT(opened.directory.has_value());
  const platform::Directory& held = *opened.directory;

  std::vector<std::string> names = held.entry_names();
  std::sort(names.begin(), names.end());
#if defined(_WIN32)
  const std::vector<std::string> expected = {"dir", "dir-link", "file-link", "info.json"};
#else
  const std::vector<std::string> expected = {"dir", "dir-link", "fifo", "file-link", "info.json"};
#endif
  VOR_ASSERT_MSG(names == expected, "the listing shows links as entries of their own");
  for (const std::string& name : expected) {
    VOR_ASSERT_MSG(held.contains(name), name);
  }
  VOR_ASSERT(!held.contains("none"));

  VOR_ASSERT(held.open_subdirectory("dir").status == Found::Opened);
  VOR_ASSERT(held.open_subdirectory("dir-link").status == Found::Link);
  VOR_ASSERT(held.open_subdirectory("info.json").status == Found::Other);
  VOR_ASSERT(held.open_subdirectory("none").status == Found::Missing);
}

VOR_TEST("platform::tests::creating_never_opens_what_is_there_and_removing_spares_targets") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  const suite::Sandbox root;
  const Tree tree(root.path());
  const fs::path tree_a = root.path() / "a";
  for (const char* name : {"info.json", "dir", "file-link", "dir-link"}) {
    bool refused = false;
    try {
      platform::create_new_file(tree_a / name);
    } catch (const zem::Error& error) {
      refused = std::string(error.what()).find(name) != std::string::npos;
    }
    VOR_ASSERT_MSG(refused, std::string(name) + " is not opened, and the failure names it");
  }

  VOR_ASSERT(platform::remove_file(tree_a / "none") == RemoveStatus::Missing);
  VOR_ASSERT(platform::remove_file(tree_a / "dir") == RemoveStatus::NotAFile);
  // A link goes, never what it leads to. Wine cannot open a Unix link as
  // itself (it opens what the link leads to), so there the link is left,
  // with an error that names it.
  for (const char* link : {"file-link", "dir-link"}) {
    try {
      VOR_ASSERT_MSG(platform::remove_file(tree_a / link) == RemoveStatus::Removed, link);
      VOR_ASSERT_MSG(platform::remove_file(tree_a / link) == RemoveStatus::Missing, link);
    } catch (const zem::Error& error) {
#if defined(_WIN32)
      VOR_ASSERT_MSG(std::string(error.what()).find(link) != std::string::npos, error.what());
#else
      VOR_FAIL(error.what());
#endif
    }
  }
  VOR_ASSERT_EQ(suite::read_whole_file(tree_a / "info.json").value_or(""), std::string("{}"),
                "a removed link leaves its target");
  VOR_ASSERT(platform::entry_kind(tree_a / "dir") == EntryKind::Directory);
  VOR_ASSERT(platform::remove_file(tree_a / "info.json") == RemoveStatus::Removed);
}

VOR_TEST("platform::tests::replace_lands_while_a_reader_holds_the_file") {
  // Windows refuses to replace a file another handle has open; the replace
  // waits for the reader, which goes on reading what it opened.
  const suite::Sandbox dir;
  const fs::path target = dir.path() / "target";
  const fs::path staged = dir.path() / "staged";
  suite::write_file(target, "old");
  platform::OpenedFile reader = platform::open_regular_file(target, LinkPolicy::Refuse);
  VOR_ASSERT(reader.status == Found::Opened);
  {
    const platform::File writer = platform::create_new_file(staged);
    writer.write_all("new", "the staged file");
    writer.flush("the staged file");
  }
  std::string read_by_reader;
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[16];
    read_by_reader.assign(buffer, reader.file.read(buffer, "the target"));
    reader.file = platform::File();
  });
  std::string failure;
  try {
    platform::replace_file(staged, target);
  } catch (const zem::Error& error) {
    failure = error.what();
  }
  holder.join();
  VOR_ASSERT_EQ(failure, std::string());
  VOR_ASSERT_EQ(read_by_reader, std::string("old"));
  VOR_ASSERT_EQ(suite::read_whole_file(target).value_or(""), std::string("new"));
  VOR_ASSERT(platform::entry_kind(staged) == EntryKind::Missing);
}

VOR_TEST("platform::tests::the_home_lock_excludes_a_second_holder_until_dropped") {
  const suite::Sandbox home;
  std::optional<platform::HomeLock> first = platform::HomeLock::try_lock(home.path());
  VOR_ASSERT(first.has_value());
  VOR_ASSERT(first->still_at(home.path()));
  // A second open of the home in the same process is another holder, as a
  // second process would be.
  VOR_ASSERT(!platform::HomeLock::try_lock(home.path()).has_value());
  first.reset();
  VOR_ASSERT(platform::HomeLock::try_lock(home.path()).has_value());
}

VOR_TEST("platform::tests::a_held_home_is_not_moved_from_under_its_lock") {
  const suite::Sandbox sandbox;
  const fs::path home = sandbox.path() / "home";
  const fs::path moved = sandbox.path() / "moved";
  fs::create_directory(home);
  const std::optional<platform::HomeLock> lock = platform::HomeLock::try_lock(home);
  VOR_ASSERT(lock.has_value());
  std::error_code error;
  fs::rename(home, moved, error);
#if defined(_WIN32)
  // The home and the file locked in it are held open without sharing
  // deletion: neither can be renamed or removed while the lock is held.
  VOR_ASSERT_MSG(error, "the home is renamed while locked");
  bool lock_file_kept = false;
  try {
    platform::remove_file(home / ".zem-version.lock");
  } catch (const zem::Error&) {
    lock_file_kept = true;
  }
  VOR_ASSERT_MSG(lock_file_kept, "the locked file is removed while held");
  VOR_ASSERT(lock->still_at(home));
#else
  // A directory can be renamed whatever holds it; the lock then tells.
  VOR_ASSERT_MSG(!error, error.message());
  VOR_ASSERT(!lock->still_at(home));
#endif
}

#if !defined(_WIN32)
// What can be at a name before zem's lock or SQLite's open gets there; the
// test runs as root or as a user, and what needs root says so.
struct Planted {
  const char* name;
  std::function<void(const fs::path& at, const fs::path& elsewhere)> plant;
  bool needs_root = false;
  bool lock_only = false;  // a file SQLite may still open (root may read it)
};

const Planted kPlanted[] = {
    {"a link to a file elsewhere",
     [](const fs::path& at, const fs::path& elsewhere) {
       fs::create_symlink(elsewhere / "file", at);
     }},
    {"a FIFO",
     [](const fs::path& at, const fs::path&) { VOR_ASSERT(::mkfifo(at.c_str(), 0600) == 0); }},
    {"a second link of a file elsewhere",
     [](const fs::path& at, const fs::path& elsewhere) {
       fs::create_hard_link(elsewhere / "file", at);
     }},
    {"the user's own file that the user may not read",
     [](const fs::path& at, const fs::path&) {
       suite::write_file(at, "");
       fs::permissions(at, fs::perms::none);
     },
     false, true},
    {"another user's file",
     [](const fs::path& at, const fs::path&) {
       suite::write_file(at, "");
       VOR_ASSERT(::chown(at.c_str(), 4321, 4321) == 0);
     },
     true},
};

VOR_TEST("platform::tests::the_home_lock_is_a_file_of_the_users_own") {
  for (const Planted& planted : kPlanted) {
    if (planted.needs_root && ::geteuid() != 0) {
      continue;
    }
    const suite::Sandbox home;
    const suite::Sandbox elsewhere;
    suite::write_file(elsewhere.path() / "file", "kept");
    const fs::path lock_file = home.path() / platform::kHomeLockFileName;
    planted.plant(lock_file, elsewhere.path());
    // Replaced by a file of the user's own, which no one else can open.
    const std::optional<platform::HomeLock> lock = platform::HomeLock::try_lock(home.path());
    VOR_ASSERT_MSG(lock.has_value(), planted.name);
    VOR_ASSERT_MSG(lock->still_at(home.path()), planted.name);
    struct stat info {};
    VOR_ASSERT(::lstat(lock_file.c_str(), &info) == 0);
    VOR_ASSERT_MSG(S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
                       (info.st_mode & 0777) == 0600,
                   planted.name);
    VOR_ASSERT_EQ(suite::read_whole_file(elsewhere.path() / "file").value_or(""),
                  std::string("kept"), planted.name);
  }
}

VOR_TEST("platform::tests::the_home_lock_refuses_a_home_others_may_write") {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool needs_root;
  };
  const Case cases[] = {
      {"group-writable",
       [](const fs::path& home) {
         fs::permissions(home, fs::perms::group_write, fs::perm_options::add);
       },
       false},
      {"writable by all",
       [](const fs::path& home) {
         fs::permissions(home, fs::perms::others_write, fs::perm_options::add);
       },
       false},
      {"another user's",
       [](const fs::path& home) { VOR_ASSERT(::chown(home.c_str(), 4321, 4321) == 0); }, true},
      {"a directory at the lock file",
       [](const fs::path& home) { fs::create_directory(home / platform::kHomeLockFileName); },
       false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) {
      continue;
    }
    const suite::Sandbox home;
    c.change(home.path());
    bool refused = false;
    try {
      platform::HomeLock::try_lock(home.path());
    } catch (const zem::Error&) {
      refused = true;
    }
    VOR_ASSERT_MSG(refused, c.name);
  }
  // A lock file replaced after it was locked locks nobody out.
  const suite::Sandbox home;
  const std::optional<platform::HomeLock> lock = platform::HomeLock::try_lock(home.path());
  VOR_ASSERT(lock.has_value());
  fs::remove(home.path() / platform::kHomeLockFileName);
  VOR_ASSERT(!lock->still_at(home.path()));
}

VOR_TEST("platform::tests::sqlites_open_takes_only_the_users_own_single_files") {
  using OpenCall = int (*)(const char*, int, int);
  OpenCall checked = nullptr;
  for (const platform::SqliteSystemCall& call : platform::sqlite_system_calls()) {
    if (std::string(call.name) == "open") {
      checked = reinterpret_cast<OpenCall>(call.call);
    }
  }
  VOR_ASSERT(checked != nullptr);
  for (const Planted& planted : kPlanted) {
    if ((planted.needs_root && ::geteuid() != 0) || planted.lock_only) {
      continue;
    }
    const suite::Sandbox perch;
    const suite::Sandbox elsewhere;
    suite::write_file(elsewhere.path() / "file", "kept");
    const fs::path journal = perch.path() / "spool.db-journal";
    planted.plant(journal, elsewhere.path());
    // As SQLite opens a journal: read-write, created when missing. A FIFO
    // must not block even read-only, as a hot journal's check opens it.
    for (const int flags : {O_RDWR | O_CREAT, O_RDONLY}) {
      errno = 0;
      const int fd = checked(journal.c_str(), flags, 0600);
      VOR_ASSERT_MSG(fd < 0 && (errno == EPERM || errno == ELOOP), planted.name);
    }
    VOR_ASSERT_EQ(suite::read_whole_file(elsewhere.path() / "file").value_or(""),
                  std::string("kept"), planted.name);
  }
  const suite::Sandbox perch;
  const platform::File created(
      checked((perch.path() / "spool.db").c_str(), O_RDWR | O_CREAT, 0600));
  VOR_ASSERT_MSG(created.valid(), "a new file of the user's own");
  // The directory, as SQLite opens it to flush it.
  VOR_ASSERT(platform::File(checked(perch.path().c_str(), O_RDONLY, 0)).valid());
}
#endif

#if defined(_WIN32)
// What SQLite's file layer opens goes through zem's CreateFileW: the file at
// the name asked for, never what a link there leads to, nor a file that has
// a second name.
VOR_TEST("platform::tests::sqlite_opens_only_the_file_at_the_name") {
  using CreateFile =
      HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  CreateFile create = nullptr;
  for (const platform::SqliteSystemCall& call : platform::sqlite_system_calls()) {
    if (std::string(call.name) == "CreateFileW") {
      create = reinterpret_cast<CreateFile>(call.call);
    }
  }
  VOR_ASSERT(create != nullptr);
  const suite::Sandbox dir;
  // Opened as SQLite opens a database and creates a journal; true when opened.
  const auto opens = [&](const fs::path& path, DWORD disposition) {
    const HANDLE file =
        create(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      VOR_ASSERT_MSG(platform::is_sqlite_open_refusal(static_cast<int>(::GetLastError())),
                     path.string() + ": refused with another error");
      return false;
    }
    ::CloseHandle(file);
    return true;
  };
  suite::write_file(dir.path() / "spool.db", "");
  suite::write_file(dir.path() / "elsewhere.db", "");
  VOR_ASSERT(opens(dir.path() / "spool.db", OPEN_EXISTING));
  VOR_ASSERT(opens(dir.path() / "spool.db-journal", OPEN_ALWAYS));
  VOR_ASSERT(fs::exists(dir.path() / "spool.db-journal"));
  if (zem_test::links_can_be_made()) {
    const zem_test::TestLink link(dir.path() / "elsewhere.db", dir.path() / "linked.db");
    VOR_ASSERT_MSG(!opens(dir.path() / "linked.db", OPEN_EXISTING), "a link is followed");
  }
  VOR_ASSERT(::CreateHardLinkW((dir.path() / "second.db").c_str(),
                               (dir.path() / "elsewhere.db").c_str(), nullptr) != 0);
  VOR_ASSERT_MSG(!opens(dir.path() / "second.db", OPEN_EXISTING), "a second name is opened");
  VOR_ASSERT_MSG(!opens(dir.path() / "elsewhere.db", OPEN_EXISTING), "a file of two names");
}
#endif

}  // namespace
