// The files zem keeps in the product home: their names, how each is written
// (staged under a name of its own, then renamed over its target, so that a
// crash leaves the old or the new file and never a torn one) and how each is
// read (never through a link, never more than a bound). Everything that
// touches a home file by name goes through here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "zem/file_io.hpp"
#include "zem/platform/directory.hpp"

namespace zem {

// The sentinel: the last version whose arrival was handled (sentinel.hpp).
inline constexpr const char* kSentinelFileName = "last-seen-version.json";
// The staged delivery: the next sentinel of a delivery in progress
// (delivery_record.hpp).
inline constexpr const char* kStagedDeliveryFileName = ".zem-staged-version.json";
// Markers, advisory and empty: an obstacle already reported (obstacle_report.hpp).
inline constexpr const char* kLockReportedFileName = ".zem-lock-reported";
inline constexpr const char* kSpoolReportedFileName = ".zem-spool-reported";
// Every staged file's name starts with this, then the run's pid and a random part.
inline constexpr std::string_view kStagedFilePrefix = ".zem-tmp-";

// Durable: the bytes are flushed before the rename. None: for state a crash
// may lose.
enum class Flush { Durable, None };

// Every write and removal below is relative to the locked home held open
// (VersionLock::home()), so that a home swapped for a link while a run waited
// changes nothing.

// Writes `bytes` to a new file in `home` under a name unique to this run
// (never opening an existing file or following a link; readable by its owner
// only), flushes it unless told otherwise and renames it to `name`, replacing
// what is there (a link there is replaced, not followed). The home itself is
// not flushed. Throws Error naming the file when a step fails; the target is
// then unchanged and the staged file removed.
void replace_home_file(const platform::Directory& home, std::string_view name,
                       std::string_view bytes, Flush flush = Flush::Durable);

// Renames the home file `from` over `to` (a link at `to` is replaced, not
// followed). Throws Error naming both when that fails.
void move_home_file(const platform::Directory& home, std::string_view from, std::string_view to);

// Removes the home file `name`: true when there was one (a directory there is
// not a file and stays). Throws Error when it cannot be removed.
bool remove_home_file(const platform::Directory& home, std::string_view name);

// Creates the empty home file `name` unless something is there already: true
// when this call created it. Needs no lock (creation is one step). Throws
// Error when it can neither create it nor find it there.
bool create_home_marker(const platform::Directory& home, std::string_view name);

// Makes the renames and removals in the home so far durable.
void flush_home(const platform::Directory& home);

// Reads the home file `name`, refusing a link at it, up to `limit` bytes: in
// the locked home, or in the home as a path for a look without the lock.
// zem never writes into a file it did not just create, so what it finds at a
// name is only ever read.
SmallFile read_home_file(const platform::Directory& home, std::string_view name, std::size_t limit);
SmallFile read_home_file(const std::filesystem::path& home, std::string_view name,
                         std::size_t limit);

// Removes staged files that killed runs left in `home`. Only call it under the
// version lock: every live writer holds it, so what is found is stale.
// Best effort: a file that cannot be removed stays.
void remove_stale_staged_files(const platform::Directory& home) noexcept;

}  // namespace zem
