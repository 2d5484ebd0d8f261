// The platform layer as the core relies on it: what an open by name finds,
// whichever way the system opens (one step beneath a directory, or a walk).
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"

namespace {

namespace fs = std::filesystem;
using zem::platform::OpenStatus;

const char* status_name(OpenStatus status) {
  switch (status) {
    case OpenStatus::Opened:
      return "Opened";
    case OpenStatus::Missing:
      return "Missing";
    case OpenStatus::Link:
      return "Link";
    case OpenStatus::NotRegular:
      return "NotRegular";
  }
  return "?";
}

// A tree under `root`: a/info.json (a file), a/fifo, a/dir/, a/file-link and
// a/dir-link (links into the tree), plain (a file), linked-dir -> a.
void lay_out(const fs::path& root) {
  fs::create_directories(root / "a" / "dir");
  suite::write_file(root / "a" / "info.json", "{}");
  suite::write_file(root / "plain", "x");
  VOR_ASSERT(::mkfifo((root / "a" / "fifo").c_str(), 0600) == 0);
  fs::create_symlink(root / "a" / "info.json", root / "a" / "file-link");
  fs::create_directory_symlink(root / "a" / "dir", root / "a" / "dir-link");
  fs::create_directory_symlink(root / "a", root / "linked-dir");
}

VOR_TEST("platform::tests::open_file_beneath_a_directory_finds_what_is_there") {
  struct Case {
    const char* relative;
    OpenStatus expected;
  };
  const Case cases[] = {
      {"a/info.json", OpenStatus::Opened},
      {"plain", OpenStatus::Opened},
      {"a/none", OpenStatus::Missing},
      {"none/info.json", OpenStatus::Missing},
      {"plain/info.json", OpenStatus::Missing},  // a file on the way
      {"a/file-link", OpenStatus::Link},
      {"linked-dir/info.json", OpenStatus::Link},  // a link on the way
      {"a/dir-link/x", OpenStatus::Link},
      {"a/fifo", OpenStatus::NotRegular},  // opened without blocking, then refused
      {"a/dir", OpenStatus::NotRegular},
  };
  const suite::Sandbox root;
  lay_out(root.path());
  const auto opened = zem::platform::Directory::open(root.path());
  VOR_ASSERT(opened.directory.has_value());
  for (const Case& c : cases) {
    const zem::platform::OpenedFile file = opened.directory->open_file(c.relative);
    VOR_ASSERT_EQ(std::string(status_name(file.status)), std::string(status_name(c.expected)),
                  c.relative);
    VOR_ASSERT_EQ(file.file.valid(), c.expected == OpenStatus::Opened, c.relative);
  }
}

VOR_TEST("platform::tests::directories_and_files_by_path") {
  using zem::platform::DirectoryStatus;
  using zem::platform::EntryKind;
  using zem::platform::LinkPolicy;
  const suite::Sandbox root;
  lay_out(root.path());
  const fs::path& r = root.path();

  const auto directory_status = [](const fs::path& path) {
    return static_cast<int>(zem::platform::Directory::open(path).status);
  };
  VOR_ASSERT_EQ(directory_status(r / "a"), static_cast<int>(DirectoryStatus::Opened));
  VOR_ASSERT_EQ(directory_status(r / "none"), static_cast<int>(DirectoryStatus::Missing));
  VOR_ASSERT_EQ(directory_status(r / "linked-dir"), static_cast<int>(DirectoryStatus::Link));
  VOR_ASSERT_EQ(directory_status(r / "plain"), static_cast<int>(DirectoryStatus::NotDirectory));

  const auto file_status = [](const fs::path& path, LinkPolicy links) {
    return std::string(status_name(zem::platform::open_regular_file(path, links).status));
  };
  VOR_ASSERT_EQ(file_status(r / "a" / "file-link", LinkPolicy::Refuse), std::string("Link"));
  VOR_ASSERT_EQ(file_status(r / "a" / "file-link", LinkPolicy::Follow), std::string("Opened"));
  VOR_ASSERT_EQ(file_status(r / "a" / "fifo", LinkPolicy::Follow), std::string("NotRegular"));
  VOR_ASSERT_EQ(file_status(r / "none", LinkPolicy::Refuse), std::string("Missing"));

  VOR_ASSERT(zem::platform::entry_kind(r / "a" / "dir-link") == EntryKind::Link);
  VOR_ASSERT(zem::platform::entry_kind(r / "a" / "fifo") == EntryKind::Other);
  VOR_ASSERT(zem::platform::entry_kind(r / "none") == EntryKind::Missing);

  using zem::platform::RemoveStatus;
  VOR_ASSERT(zem::platform::remove_file(r / "a" / "dir") == RemoveStatus::NotAFile);
  VOR_ASSERT(zem::platform::remove_file(r / "a" / "file-link") == RemoveStatus::Removed);
  VOR_ASSERT(fs::exists(r / "a" / "info.json"));  // the link went, not its target
  VOR_ASSERT(zem::platform::remove_file(r / "a" / "file-link") == RemoveStatus::Missing);
}

}  // namespace
