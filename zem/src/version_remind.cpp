#include "zem/version_remind.hpp"

#include <exception>
#include <string>

#include "zem/environment.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"
#include "zem/version_lock.hpp"

namespace zem {

int run_version_remind(std::string_view version_text, Diagnostics& diagnostics) noexcept {
  try {
    const auto version = parse_semver(version_text);
    if (!version) {
      diagnostics.report("version-remind: \"" + std::string(version_text) +
                         "\" is not a valid SemVer 2.0.0 version (expected e.g. 1.10.9)");
      return kVersionRemindInvalidVersion;
    }
    const std::filesystem::path home = product_home();
    const VersionLock lock = VersionLock::acquire(home, kVersionLockTimeout);
    write_sentinel(home, *version, lock);
    return 0;
  } catch (const std::exception& error) {
    diagnostics.report(std::string("version-remind: ") + error.what());
  } catch (...) {
    diagnostics.report("version-remind: unexpected failure");
  }
  return kVersionRemindWriteFailed;
}

}  // namespace zem
