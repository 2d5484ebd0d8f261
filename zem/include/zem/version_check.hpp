// What zem does when the version it runs as differs from the one recorded in
// the sentinel: deliver the version-change notice once to the calling perch's
// spool and record the new version.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"

namespace zem {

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
