#include "zem/home_files.hpp"

#include <string>
#include <utility>

#include "zem/error.hpp"
#include "zem/platform/directory.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"
#include "zem/random_token.hpp"

namespace zem {

namespace {

// A file written under a name of its own beside its target; removed when
// dropped unless renamed.
class StagedFile {
 public:
  static StagedFile write(const platform::Directory& dir, std::string_view bytes, Flush flush) {
    // The pid keeps concurrent runs apart; the random part keeps a name that a
    // killed run left (or someone planted) from ever being reused.
    std::string name(kStagedFilePrefix);
    name += std::to_string(platform::process_id());
    name += '-';
    name += random_hex(8);
    // Never an existing file: not a FIFO, a device or a link already there.
    const platform::File file = dir.create_file(name);
    StagedFile staged(dir, std::move(name));
    const std::string what = platform::path_for_message(dir.path() / staged.name_);
    file.write_all(bytes, what);
    // The data must be on disk before a rename can put it in force.
    if (flush == Flush::Durable) {
      file.flush(what);
    }
    return staged;
  }

  StagedFile(StagedFile&& other) noexcept
      : dir_(other.dir_), name_(std::exchange(other.name_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  ~StagedFile() {
    if (!name_.empty()) {
      try {
        dir_.remove_file(name_);
      } catch (const Error&) {
        // Left for the next run under the lock to remove.
      }
    }
  }

  void rename_to(std::string_view name) {
    dir_.rename(name_, name);
    name_.clear();
  }

 private:
  StagedFile(const platform::Directory& dir, std::string name)
      : dir_(dir), name_(std::move(name)) {}
  const platform::Directory& dir_;
  std::string name_;  // empty once renamed or moved from
};

}  // namespace

void replace_home_file(const platform::Directory& home, std::string_view name,
                       std::string_view bytes, Flush flush) {
  StagedFile::write(home, bytes, flush).rename_to(name);
}

void move_home_file(const platform::Directory& home, std::string_view from, std::string_view to) {
  home.rename(from, to);
}

bool remove_home_file(const platform::Directory& home, std::string_view name) {
  return home.remove_file(name) == platform::RemoveStatus::Removed;
}

bool create_home_marker(const platform::Directory& home, std::string_view name) {
  try {
    home.create_file(name);
    return true;
  } catch (const Error&) {
    if (!home.contains(name)) {
      throw;
    }
    return false;
  }
}

void flush_home(const platform::Directory& home) {
  home.sync();
}

SmallFile read_home_file(const platform::Directory& home, std::string_view name,
                         std::size_t limit) {
  return read_small_file(home.open_file(name), limit,
                         platform::path_for_message(home.path() / platform::path_from_utf8(name)));
}

SmallFile read_home_file(const std::filesystem::path& home, std::string_view name,
                         std::size_t limit) {
  return read_small_file(home / platform::path_from_utf8(name), platform::LinkPolicy::Refuse,
                         limit);
}

void remove_stale_staged_files(const platform::Directory& home) noexcept {
  try {
    for (const std::string& name : home.entry_names()) {
      if (name.starts_with(kStagedFilePrefix)) {
        try {
          home.remove_file(name);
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
