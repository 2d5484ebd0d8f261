#include "zem/version_remind.hpp"

#include <exception>
#include <string>

#include "zem/delivery_record.hpp"
#include "zem/environment.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/version_lock.hpp"

namespace zem {

int run_version_remind(std::string_view version_text, Diagnostics& diagnostics) noexcept {
  try {
    if (!within_version_length_limit(version_text)) {
      diagnostics.report("version-remind: the version is " + std::to_string(version_text.size()) +
                         " bytes long; zem takes versions of at most " +
                         std::to_string(kVersionLengthLimit) + " bytes");
      return kVersionRemindInvalidVersion;
    }
    const auto version = parse_semver(version_text);
    if (!version) {
      diagnostics.report("version-remind: \"" + std::string(version_text) +
                         "\" is not a valid SemVer 2.0.0 version (expected e.g. 1.10.9)");
      return kVersionRemindInvalidVersion;
    }
    const HomeChoice choice = configured_home();
    act_as_home_owner(choice);
    const std::filesystem::path home =
        resolve_home(platform::path_from_utf8(choice.path), choice.source);
    const VersionLock lock = VersionLock::acquire(home, kVersionLockTimeout);
    // Staged files that killed runs left are not looked for here: nothing
    // reuses them, and the Stop hook removes them under the lock before it
    // writes.
    // A rewind starts a fresh delivery: no run may resume the staged one.
    discard_staged_delivery(lock.home(), lock);
    write_sentinel(lock.home(), *version, lock);
    return 0;
  } catch (const std::exception& error) {
    diagnostics.report(std::string("version-remind: ") + error.what());
  } catch (...) {
    diagnostics.report("version-remind: unexpected failure");
  }
  return kVersionRemindWriteFailed;
}

}  // namespace zem
