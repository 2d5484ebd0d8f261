// What zem does when the version it runs as differs from the one recorded in
// the sentinel: count the changelog releases the upgrade spans, render the
// version-change notice, deliver it once to the calling perch's spool and
// record the new version.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zem/changelog.hpp"
#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"

namespace zem {

inline constexpr const char* kChangelogFileName = "CHANGELOG.md";

// The `from_id` of every version-change message.
inline constexpr const char* kVersionChangeSender = "version-change";

// How many changelog releases an upgrade spans, and the release dates of its ends.
struct StepSpan {
  std::size_t step_count = 1;
  std::optional<std::string> old_date;
  std::optional<std::string> new_date;
};

// Counts the distinct versions in `releases` above `from` and up to and
// including `to` (by precedence), at least 1. The dates come from the first
// dated heading of each end's version.
StepSpan span_releases(const std::vector<ChangelogRelease>& releases, const SemVer& from,
                       const SemVer& to);

// CHANGELOG.md is read only up to here; releases are listed newest first, so
// the ones an upgrade spans are at the top.
inline constexpr std::size_t kChangelogReadLimit = 4 * 1024 * 1024;

// span_releases over the changelog file, read up to kChangelogReadLimit bytes
// (a longer one is reported, and its last, cut-off line ignored). A changelog
// that is missing (or `changelog` is nothing) counts 1 step without dates; one
// that cannot be read is reported and counts the same.
StepSpan read_step_span(const std::optional<std::filesystem::path>& changelog, const SemVer& from,
                        const SemVer& to, Diagnostics& diagnostics);

struct VersionChange {
  SemVer from;
  SemVer to;
  StepSpan span;
};

// The notice's template; placeholders are {old}, {new}, {step_count},
// {old_date} and {new_date}.
extern const std::string_view kVersionBlockTemplate;

// Shown for a release date the changelog does not give.
inline constexpr std::string_view kUnknownDate = "unknown";

// The template with every placeholder filled. Only validated values are
// inserted: SemVer text, calendar dates and a decimal count.
std::string render_version_block(const VersionChange& change);

// Names one delivery of one transition: the two versions and the generation of
// the sentinel that recorded `from`. A run killed after enqueueing leaves that
// sentinel in place, so its retry computes the same key; a sentinel rewritten
// since (by version-remind, say) starts a new generation and a new notice.
std::string delivery_key(const SemVer& from, const SemVer& to, const FileIdentity& sentinel);

enum class VersionCheckOutcome {
  Unchanged,               // the sentinel already records this version
  Downgrade,               // the sentinel records a later version; left as it is
  FirstInstallRecorded,    // no usable sentinel: the current version was recorded
  NoticeDeferred,          // upgrade pending but no calling perch: nothing written
  NoticeEmitted,           // notice enqueued and the new version recorded
  NoticeAlreadyDelivered,  // an earlier, interrupted run had enqueued it; now recorded
};

struct VersionCheck {
  std::filesystem::path home;
  std::optional<std::filesystem::path> changelog;
  SemVer current;
  std::optional<std::string> session_id;
  std::chrono::milliseconds lock_timeout{10'000};
  // Runs between the enqueue and the sentinel write; lets tests kill a run there.
  std::function<void()> after_enqueue;
};

// Compares, enqueues and records under the version lock, in that order, so
// that concurrent runs deliver one notice. Reads no changelog or perch unless
// an upgrade is pending. Throws Error when a step fails; the sentinel is then
// not advanced, so the notice is not lost.
VersionCheckOutcome check_version_change(const VersionCheck& check, Diagnostics& diagnostics);

}  // namespace zem
