// How many changelog releases an upgrade spans.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zem/changelog.hpp"
#include "zem/diagnostics.hpp"
#include "zem/semver.hpp"

namespace zem {

inline constexpr const char* kChangelogFileName = "CHANGELOG.md";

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

}  // namespace zem
