#include "zem/version_remind.hpp"

#include <chrono>
#include <exception>
#include <string>

#include "zem/delivery_record.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/home_files.hpp"
#include "zem/platform/directory.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"
#include "zem/version_lock.hpp"

namespace zem {

namespace {

constexpr std::chrono::milliseconds kRemindSpoolWait{5'000};

// The staged delivery is settled before the sentinel is replaced, never just
// dropped: a record whose key is in its spool is the only evidence that its
// notice was delivered.
void settle_staged_delivery(const VersionLock& lock, Diagnostics& diagnostics) {
  const platform::Directory& home = lock.home();
  StagedDeliveryReading staged = read_staged_delivery(home);
  if (!staged.record) {
    if (!staged.problem.empty()) {
      discard_staged_delivery(home, lock);  // not a record zem wrote
    }
    return;
  }
  SentinelReading sentinel;
  try {
    sentinel = read_sentinel(home);
  } catch (const Error&) {
    // Replaced below all the same; no run would settle the record from it.
  }
  if (sentinel.kind != SentinelReading::Kind::Valid ||
      compare_precedence(staged.record->from, *sentinel.version) != 0 ||
      compare_precedence(staged.record->to, *sentinel.version) <= 0) {
    // Of no delivery from the recorded version: every Stop hook would
    // supersede or discard it.
    discard_staged_delivery(home, lock);
    return;
  }
  // A user typed the command and waits for its answer: a spool whose owner
  // is writing is waited for longer than a Stop hook would.
  const KeyLookup lookup =
      look_up_record_key(home.path(), *staged.record,
                         std::chrono::steady_clock::now() + kRemindSpoolWait, diagnostics);
  switch (lookup.presence) {
    case KeyPresence::Present:
    case KeyPresence::Vanished:
      // Delivered, or perhaps: in force, and on disk before the new
      // sentinel replaces it, so that losing that rename brings back a
      // version whose notice was delivered, never the one before it.
      put_staged_delivery_in_force(home, lock);
      flush_home(home);
      return;
    case KeyPresence::Absent:
      discard_staged_delivery(home, lock);
      return;
    case KeyPresence::Busy:
    case KeyPresence::Unknown:
      // Left for a Stop hook to settle: it stays a record from the version it
      // names, which only a sentinel at that version lets a run act on.
      diagnostics.report("version-remind: a delivery to perch " + staged.record->perch +
                         " is pending and cannot be settled now (" + lookup.detail +
                         "); it is left staged");
      return;
  }
}

}  // namespace

int run_version_remind(std::string_view version_text, Diagnostics& diagnostics) noexcept {
  try {
    const OutsideVersion taken = take_version(version_text);
    if (taken.refusal == OutsideVersion::Refusal::TooLong) {
      diagnostics.report("version-remind: the version is " + std::to_string(version_text.size()) +
                         " bytes long; zem takes versions of at most " +
                         std::to_string(kVersionLengthLimit) + " bytes");
      return kVersionRemindInvalidVersion;
    }
    if (taken.refusal == OutsideVersion::Refusal::NotSemVer) {
      diagnostics.report("version-remind: \"" + std::string(version_text) +
                         "\" is not a valid SemVer 2.0.0 version (expected e.g. 1.10.9)");
      return kVersionRemindInvalidVersion;
    }
    const SemVer& version = *taken.version;
    const HomeChoice choice = configured_home();
    act_as_home_owner(choice);
    const std::filesystem::path home =
        resolve_home(platform::path_from_utf8(choice.path), choice.source);
    const VersionLock lock = VersionLock::acquire(home, kVersionLockTimeout);
    // Staged files that killed runs left are not looked for here: nothing
    // reuses them, and the Stop hook removes them under the lock before it
    // writes.
    settle_staged_delivery(lock, diagnostics);
    write_sentinel(lock.home(), version, lock);
    return 0;
  } catch (const std::exception& error) {
    diagnostics.report(std::string("version-remind: ") + error.what());
  } catch (...) {
    diagnostics.report("version-remind: unexpected failure");
  }
  return kVersionRemindWriteFailed;
}

}  // namespace zem
