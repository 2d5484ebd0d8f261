#include "zem/staged_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/random_token.hpp"
#include "zem/unique_fd.hpp"

namespace zem {

StagedFile StagedFile::write(const std::filesystem::path& dir, std::string_view bytes) {
  // The pid keeps concurrent runs apart; the random part keeps a name that a
  // killed run left (or someone planted) from ever being reused.
  std::string name(kStagedFilePrefix);
  name += std::to_string(::getpid());
  name += '-';
  name += random_hex(8);
  const std::filesystem::path path = dir / name;
  // O_EXCL with O_NOFOLLOW creates a new regular file or fails: it never
  // opens a FIFO, a device or a link that is already there.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) {
    throw_errno("creating " + path.string(), errno);
  }
  StagedFile staged(dir, std::move(name));
  write_all(fd.get(), bytes, path.string());
  // The data must be on disk before a rename can put it in force.
  if (::fdatasync(fd.get()) != 0) {
    throw_errno("flushing " + path.string(), errno);
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)), name_(std::exchange(other.name_, {})) {}

StagedFile::~StagedFile() {
  if (!name_.empty()) {
    ::unlink((dir_ / name_).c_str());
  }
}

void StagedFile::rename_to(std::string_view name) {
  const std::filesystem::path from = dir_ / name_;
  const std::filesystem::path to = dir_ / name;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw_errno("renaming " + from.string() + " to " + to.string(), errno);
  }
  name_.clear();
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

}  // namespace

void remove_stale_staged_files(const std::filesystem::path& dir) noexcept {
  const std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) {
    return;
  }
  const int dir_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kStagedFilePrefix.size()) == kStagedFilePrefix) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
}

}  // namespace zem
