#include "zem/staged_file.hpp"

#include <utility>

#include "zem/error.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/random_token.hpp"

namespace zem {

StagedFile StagedFile::write(const std::filesystem::path& dir, std::string_view bytes,
                             Flush flush) {
  // The pid keeps concurrent runs apart; the random part keeps a name that a
  // killed run left (or someone planted) from ever being reused.
  std::string name(kStagedFilePrefix);
  name += std::to_string(platform::process_id());
  name += '-';
  name += random_hex(8);
  const std::filesystem::path path = dir / name;
  // Never an existing file: not a FIFO, a device or a link already there.
  const platform::File file = platform::create_new_file(path);
  StagedFile staged(dir, std::move(name));
  const std::string what = platform::path_for_message(path);
  file.write_all(bytes, what);
  // The data must be on disk before a rename can put it in force.
  if (flush == Flush::Durable) {
    file.flush(what);
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)), name_(std::exchange(other.name_, {})) {}

StagedFile::~StagedFile() {
  if (!name_.empty()) {
    try {
      platform::remove_file(dir_ / name_);
    } catch (const Error&) {
      // Left for the next run under the lock to remove.
    }
  }
}

void StagedFile::rename_to(std::string_view name) {
  platform::replace_file(dir_ / name_, dir_ / platform::path_from_utf8(name));
  name_.clear();
}

void remove_stale_staged_files(const std::filesystem::path& dir) noexcept {
  try {
    const platform::OpenedDirectory opened = platform::Directory::open(dir);
    if (!opened.directory) {
      return;
    }
    for (const std::string& name : opened.directory->entry_names()) {
      if (name.starts_with(kStagedFilePrefix)) {
        try {
          platform::remove_file(dir / platform::path_from_utf8(name));
        } catch (const Error&) {
          // Best effort: the others still go.
        }
      }
    }
  } catch (const std::exception&) {
    // Best effort: stale files only take room.
  }
}

}  // namespace zem
