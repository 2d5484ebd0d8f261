// The sentinel last-seen-version.json under the product home: the last zem
// version whose arrival was handled. zem writes it as {"version":"V"}; a
// sentinel put in force by a delivery carries that delivery's record after
// the version ({"version":"V","from":...}, see delivery_record.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/home_files.hpp"
#include "zem/semver.hpp"
#include "zem/version_lock.hpp"

namespace zem {

// A real sentinel is a few dozen bytes; anything larger than this is not one.
inline constexpr std::size_t kSentinelReadLimit = 64 * 1024;

struct SentinelReading {
  enum class Kind {
    Missing,    // no file: a first install
    Malformed,  // not JSON, not an object, or no SemVer "version" (within
                // kVersionLengthLimit): also a first install
    Valid,
  };
  Kind kind = Kind::Missing;
  std::optional<SemVer> version;  // set for Valid
  std::string problem;            // why it is Malformed (never quotes the content)
};

// Reads and classifies the sentinel under `home`: the locked home, or the
// home as configured for the look without the lock (its links followed).
// Throws Error when the file exists but cannot be read or is not a regular
// file, so a passing I/O fault never passes for a first install.
SentinelReading read_sentinel(const platform::Directory& home);
SentinelReading read_sentinel(const std::filesystem::path& home);

// Classifies sentinel bytes as read_sentinel does (`truncated`: more followed
// the limit).
SentinelReading parse_sentinel(std::string_view bytes, bool truncated = false);

// The exact bytes of a sentinel for `version_text`.
std::string sentinel_bytes(std::string_view version_text);

// Writes {"version":"V"} to a staged file, flushes it and renames it over the
// sentinel, so a crash leaves the old or the new file, never a torn one.
// Throws Error when a step fails; the sentinel is then unchanged.
void write_sentinel(const platform::Directory& home, const SemVer& version,
                    const VersionLock& held);

}  // namespace zem
