// How many changelog releases an upgrade spans.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zem/changelog.hpp"
#include "zem/diagnostics.hpp"
#include "zem/platform/file.hpp"
#include "zem/semver.hpp"

namespace zem {

// How many changelog releases an upgrade spans, and the release dates of its ends.
struct StepSpan {
  std::size_t step_count = 1;
  std::optional<std::string> old_date;
  std::optional<std::string> new_date;
};

// Counts the distinct versions (by precedence) of the headings it is handed
// that lie above `from` and up to and including `to`, at least 1. The dates
// come from the first dated heading of each end's version. `from` and `to`
// must outlive the counter.
//
// A changelog lists its releases newest first, so while the spanned versions
// keep descending each one is new and counting them compares each with the
// one before; only a changelog out of order is sorted at the end.
class SpanCounter final : public ReleaseSink {
 public:
  SpanCounter(const SemVer& from, const SemVer& to);

  void release(const ReleaseHeading& heading) override;
  StepSpan finish();

 private:
  SemVerView from_;
  SemVerView to_;
  StepSpan span_;
  // Every spanned version without its build metadata, each followed by a
  // space; build metadata aside, equal precedence is equal text.
  std::string spanned_;
  std::size_t spanned_count_ = 0;
  // The last spanned version, a copy in `previous_text_`.
  std::string previous_text_;
  SemVerView previous_;
  std::size_t descending_count_ = 0;
  bool descending_ = true;
};

// The step span of a whole changelog text, through the scanner and counter
// that read_step_span runs.
StepSpan count_step_span(std::string_view changelog_text, const SemVer& from, const SemVer& to);

// CHANGELOG.md is read only up to here; releases are listed newest first, so
// the ones an upgrade spans are at the top.
inline constexpr std::size_t kChangelogReadLimit = 4 * 1024 * 1024;

// Feeds the releases of an open changelog to `sink`, streamed through a fixed
// buffer up to kChangelogReadLimit bytes; true when the file was longer (its
// last, cut-off line is then not fed). `what` names the file in errors.
bool scan_changelog_file(const platform::File& file, const std::string& what, ReleaseSink& sink);

// The step span of the changelog file, streamed through a fixed buffer up to
// kChangelogReadLimit bytes (a longer one is reported, and its last, cut-off
// line ignored). A changelog that is missing (or `changelog` is nothing)
// counts 1 step without dates; one that cannot be read is reported and counts
// the same.
StepSpan read_step_span(const std::optional<std::filesystem::path>& changelog, const SemVer& from,
                        const SemVer& to, Diagnostics& diagnostics);

}  // namespace zem
