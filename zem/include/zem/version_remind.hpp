// `zem version-remind V`: records V as the last seen version, so that the next
// Stop hook of a newer zem announces the upgrade from V again.
#pragma once

#include <string_view>

#include "zem/diagnostics.hpp"

namespace zem {

inline constexpr int kVersionRemindInvalidVersion = 1;
inline constexpr int kVersionRemindWriteFailed = 2;

// Validates `version_text` as SemVer before touching anything; an invalid one
// returns kVersionRemindInvalidVersion with nothing written. Otherwise replaces
// the sentinel under the version lock and returns 0, or
// kVersionRemindWriteFailed when that fails.
int run_version_remind(std::string_view version_text, Diagnostics& diagnostics) noexcept;

}  // namespace zem
