/*
 * Counts the changelog releases between two versions and picks up the dates given for both ends. A
 * ChangelogScanner is fed the text, whole or in chunks from a file, and hands its headings to a
 * SpanCounter, which compares each with the two ends as it arrives. The scanner has to be finished
 * before the counter is asked for its result. Headings listed newest first are counted on the fly,
 * while any other order makes the counter sort the versions it collected. An Error raised while
 * reading the file becomes a diagnostic instead of reaching the caller.
 */
#include "zem/step_span.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

// `view`, whose parts lie in text starting at `old_base`, moved to the same
// offsets in a copy of that text starting at `new_base`.
SemVerView rebased(const SemVerView& view, const char* old_base, const char* new_base) {
  const auto shift = [&](std::string_view part) {
    // An empty part is returned as it is, since its pointer need not lie in the old text and an
    // offset from `old_base` would mean nothing.
    return part.empty() ? part : std::string_view(new_base + (part.data() - old_base), part.size());
  };
  return {shift(view.major), shift(view.minor), shift(view.patch), shift(view.prerelease), {}};
}

// The text of `version` from its major number to its end without build metadata.
std::string_view precedence_text(const SemVerView& version) {
  const std::string_view last = version.prerelease.empty() ? version.patch : version.prerelease;
  return {version.major.data(),
          static_cast<std::size_t>(last.data() + last.size() - version.major.data())};
}

}  // namespace

// Only views of the two versions are taken, so `from` and `to` must outlive the counter.
SpanCounter::SpanCounter(const SemVer& from, const SemVer& to)
    : from_(from.view()), to_(to.view()) {}

void SpanCounter::release(const ReleaseHeading& heading) {
  const auto above_from = compare_precedence(heading.version, from_);
  const auto against_to = compare_precedence(heading.version, to_);
  // Dates come before the span test because the `from` release itself lies outside the span. The
  // first dated heading for each end wins.
  if (!heading.date.empty()) {
    if (!span_.old_date && above_from == 0) {
      span_.old_date = std::string(heading.date);
    }
    if (!span_.new_date && against_to == 0) {
      span_.new_date = std::string(heading.date);
    }
  }
  // The span leaves out `from` and includes `to`: from 1.2.0 to 1.4.0, the headings 1.4.0, 1.3.0
  // and 1.2.0 count as two releases.
  if (above_from <= 0 || against_to > 0) {
    return;
  }
  const std::string_view text = precedence_text(heading.version);
  // Collected even while the order holds, because one later heading out of order makes finish()
  // recount from this text.
  spanned_.append(text);
  spanned_ += ' ';
  ++spanned_count_;
  if (!descending_) {
    return;
  }
  if (!previous_text_.empty()) {
    const auto order = compare_precedence(heading.version, previous_);
    if (order == 0) {
      return;  // a version listed twice in a row is one release
    }
    if (order > 0) {
      descending_ = false;
      return;
    }
  }
  ++descending_count_;
  // The text is copied first, since `previous_` must point into `previous_text_` and not into the
  // heading's own text.
  previous_text_.assign(text);
  previous_ = rebased(heading.version, text.data(), previous_text_.data());
}

StepSpan SpanCounter::finish() {
  std::size_t distinct = descending_count_;
  if (!descending_) {
    // Out of order: count the different texts. Sorting them by a hash first
    // keeps the comparisons to integers; equal texts end up side by side.
    std::vector<std::pair<std::size_t, std::string_view>> versions;
    versions.reserve(spanned_count_);
    std::string_view rest = spanned_;
    while (!rest.empty()) {
      // release() puts a space after each version, so the search finds one every time and the
      // extra character removed below exists.
      const std::string_view text = rest.substr(0, rest.find(' '));
      versions.emplace_back(std::hash<std::string_view>{}(text), text);
      rest.remove_prefix(text.size() + 1);
    }
    std::sort(versions.begin(), versions.end());
    distinct =
        static_cast<std::size_t>(std::unique(versions.begin(), versions.end()) - versions.begin());
  }
  // A changelog with no heading inside the span still counts as one step.
  span_.step_count = std::max<std::size_t>(distinct, 1);
  return span_;
}

StepSpan count_step_span(std::string_view changelog_text, const SemVer& from, const SemVer& to) {
  SpanCounter counter(from, to);
  ChangelogScanner scanner(counter);
  scanner.feed(changelog_text);
  scanner.finish(true);
  return counter.finish();
}

bool scan_changelog_file(const platform::File& file, const std::string& what, ReleaseSink& sink) {
  ChangelogScanner scanner(sink);
  BoundedReader reader(file, kChangelogReadLimit, what, Source::RegularFile);
  // Never zero-filled, so that only the pages a read writes are touched.
  constexpr std::size_t kChunk = 64 * 1024;
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  const std::span<char> buffer(chunk.get(), kChunk);
  for (std::string_view bytes = reader.next(buffer); !bytes.empty(); bytes = reader.next(buffer)) {
    scanner.feed(bytes);
  }
  // A text cut off at the read limit is not finished as complete, as its last line may be only
  // part of a heading.
  scanner.finish(!reader.truncated());
  return reader.truncated();
}

StepSpan read_step_span(const std::optional<std::filesystem::path>& changelog, const SemVer& from,
                        const SemVer& to, Diagnostics& diagnostics) {
  if (!changelog) {
    return {};
  }
  try {
    const std::string what = platform::path_for_message(*changelog);
    const platform::OpenedFile opened =
        platform::open_regular_file(*changelog, platform::LinkPolicy::Follow);
    if (opened.status == platform::Found::Missing) {
      return {};
    }
    if (opened.status != platform::Found::Opened) {
      throw Error(what + " is not a regular file");
    }
    SpanCounter counter(from, to);
    if (scan_changelog_file(opened.file, what, counter)) {
      // Reaching the limit is no failure: what was counted up to there is still returned.
      diagnostics.report(what + " is larger than " + std::to_string(kChangelogReadLimit) +
                         " bytes; counting the releases at its top");
    }
    return counter.finish();
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; counting one release");
    return {};
  }
}

}  // namespace zem
