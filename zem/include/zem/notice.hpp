// The version-change notice: the message a Stop hook leaves in the calling
// perch's spool after an upgrade.
#pragma once

#include <string>
#include <string_view>

#include "zem/semver.hpp"
#include "zem/step_span.hpp"

namespace zem {

// The `from_id` of every notice: the text the host reads.
inline constexpr const char* kNoticeSender = "version-change";

struct VersionChange {
  SemVer from;
  SemVer to;
  StepSpan span;
};

// The notice's template; placeholders are {old}, {new}, {step_count},
// {old_date} and {new_date}.
extern const std::string_view kNoticeTemplate;

// Shown for a release date the changelog does not give.
inline constexpr std::string_view kUnknownDate = "unknown";

// The template with every placeholder filled. Only validated values are
// inserted: SemVer text, calendar dates and a decimal count.
std::string render_notice(const VersionChange& change);

}  // namespace zem
