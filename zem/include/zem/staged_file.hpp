// A file written and flushed under a name of its own beside its target, then
// renamed over the target, so that a crash leaves the old or the new file and
// never a torn one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zem {

// Every staged file's name starts with this, then the run's pid and a random part.
inline constexpr std::string_view kStagedFilePrefix = ".zem-tmp-";

class StagedFile {
 public:
  enum class Flush { Durable, None };

  // Creates a new file in `dir` under a name unique to this run (never opening
  // an existing file or following a link), writes `bytes` and, unless told
  // otherwise (for state a crash may lose), flushes them durably. Throws Error
  // naming the file when a step fails.
  static StagedFile write(const std::filesystem::path& dir, std::string_view bytes,
                          Flush flush = Flush::Durable);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file unless it was renamed.
  ~StagedFile();

  // Renames the file to `name` in its directory, replacing what is there
  // (a link there is replaced, not followed). Throws Error when that fails;
  // the staged file is then still removed when dropped.
  void rename_to(std::string_view name);

 private:
  StagedFile(std::filesystem::path dir, std::string name)
      : dir_(std::move(dir)), name_(std::move(name)) {}
  std::filesystem::path dir_;
  std::string name_;  // empty once renamed or moved from
};

// Removes staged files that killed runs left in `dir`. Only call it under the
// version lock: every live writer holds it, so what is found is stale.
// Best effort: a file that cannot be removed stays.
void remove_stale_staged_files(const std::filesystem::path& dir) noexcept;

}  // namespace zem
