// The sentinel last-seen-version.json under the product home: the last zem
// version whose arrival was handled. Its bytes are {"version":"V"}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/semver.hpp"
#include "zem/version_lock.hpp"

namespace zem {

inline constexpr const char* kSentinelFileName = "last-seen-version.json";

// Which file a sentinel reading came from. Every replace creates a new file,
// so two readings with equal identities saw the same generation of the sentinel.
struct FileIdentity {
  std::uint64_t inode = 0;
  std::int64_t change_seconds = 0;
  std::int64_t change_nanoseconds = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct SentinelReading {
  enum class Kind {
    Missing,    // no file: a first install
    Malformed,  // not JSON, not an object, or no SemVer "version": also a first install
    Valid,
  };
  Kind kind = Kind::Missing;
  std::optional<SemVer> version;  // set for Valid
  std::string problem;            // why it is Malformed (never quotes the content)
  FileIdentity identity;          // set for Malformed and Valid
};

// Reads and classifies the sentinel under `home`. Throws Error when the file
// exists but cannot be read, so a passing I/O fault never passes for a first install.
SentinelReading read_sentinel(const std::filesystem::path& home);

// The exact bytes of a sentinel for `version_text`.
std::string sentinel_bytes(std::string_view version_text);

// A new sentinel written and flushed to disk beside the current one, not yet
// in force. commit() renames it over the sentinel, so a crash leaves the old
// or the new file, never a torn one; dropped uncommitted, it is removed.
// Holding the version lock keeps the fixed temporary name private.
class StagedSentinel {
 public:
  static StagedSentinel stage(const std::filesystem::path& home, const SemVer& version,
                              const VersionLock& held);

  StagedSentinel(StagedSentinel&& other) noexcept;
  StagedSentinel& operator=(StagedSentinel&&) = delete;
  StagedSentinel(const StagedSentinel&) = delete;
  StagedSentinel& operator=(const StagedSentinel&) = delete;
  ~StagedSentinel();

  // Puts the staged file in force. Throws Error when the rename fails.
  void commit();

 private:
  explicit StagedSentinel(std::filesystem::path home) : home_(std::move(home)) {}
  std::filesystem::path home_;  // empty once committed or moved from
};

// Stages and commits at once.
void write_sentinel(const std::filesystem::path& home, const SemVer& version,
                    const VersionLock& held);

}  // namespace zem
