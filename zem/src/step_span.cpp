#include "zem/step_span.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "zem/error.hpp"
#include "zem/file_io.hpp"

namespace zem {

namespace {

// Counts a step span over releases handed over one at a time, keeping only
// the versions inside the span and the first date of each end.
class SpanCounter {
 public:
  SpanCounter(const SemVer& from, const SemVer& to) : from_(from), to_(to) {}

  void add(const ChangelogRelease& release) {
    if (compare_precedence(release.version, from_) > 0 &&
        compare_precedence(release.version, to_) <= 0) {
      spanned_.push_back(release.version);
    }
    if (release.date) {
      if (!span_.old_date && compare_precedence(release.version, from_) == 0) {
        span_.old_date = release.date;
      }
      if (!span_.new_date && compare_precedence(release.version, to_) == 0) {
        span_.new_date = release.date;
      }
    }
  }

  StepSpan finish() {
    // A version listed twice is still one release.
    const auto less = [](const SemVer& left, const SemVer& right) {
      return compare_precedence(left, right) < 0;
    };
    const auto same = [](const SemVer& left, const SemVer& right) {
      return compare_precedence(left, right) == 0;
    };
    std::sort(spanned_.begin(), spanned_.end(), less);
    const auto distinct = static_cast<std::size_t>(
        std::unique(spanned_.begin(), spanned_.end(), same) - spanned_.begin());
    span_.step_count = std::max<std::size_t>(distinct, 1);
    return span_;
  }

 private:
  const SemVer& from_;
  const SemVer& to_;
  std::vector<SemVer> spanned_;
  StepSpan span_;
};

// Hands every complete line at the front of `pending` to `counter` and drops
// them; with `to_end`, the unterminated rest is a line too.
void count_lines(std::string& pending, bool& at_start, bool to_end, SpanCounter& counter) {
  std::string_view text = pending;
  if (at_start && (to_end || text.size() >= kChangelogByteOrderMark.size())) {
    if (text.substr(0, kChangelogByteOrderMark.size()) == kChangelogByteOrderMark) {
      text.remove_prefix(kChangelogByteOrderMark.size());
    }
    at_start = false;
  }
  if (at_start) {
    return;  // too short yet to tell whether it starts with a byte order mark
  }
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos && !to_end) {
      break;
    }
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (const auto release = parse_release_heading(line)) {
      counter.add(*release);
    }
  }
  pending.erase(0, pending.size() - text.size());
}

// Counts the step span of the changelog open in `fd` through a small read
// buffer, up to kChangelogReadLimit bytes.
StepSpan scan_changelog(int fd, const std::filesystem::path& changelog, const SemVer& from,
                        const SemVer& to, Diagnostics& diagnostics) {
  constexpr std::size_t kChunk = 64 * 1024;
  // Reads land in `chunk`, which is never zero-filled, so that only the pages
  // a read writes are touched; `pending` holds what is not counted yet.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
  SpanCounter counter(from, to);
  std::string pending;
  bool at_start = true;
  std::size_t total = 0;
  while (true) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const std::size_t want = std::min(kChunk, kChangelogReadLimit + 1 - total);
    const ssize_t got = ::read(fd, chunk.get(), want);
    if (got < 0) {
      const int error_number = errno;
      if (error_number == EINTR) {
        continue;
      }
      throw_errno("reading " + changelog.string(), error_number);
    }
    pending.append(chunk.get(), static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
    if (total > kChangelogReadLimit) {
      // Drop the cut-off last line: "## 1.2.34" cut short would read as 1.2.3.
      pending.resize(pending.size() - (total - kChangelogReadLimit));
      count_lines(pending, at_start, false, counter);
      diagnostics.report(changelog.string() + " is larger than " +
                         std::to_string(kChangelogReadLimit) +
                         " bytes; counting the releases at its top");
      break;
    }
    if (got == 0) {
      count_lines(pending, at_start, true, counter);
      break;
    }
    count_lines(pending, at_start, false, counter);
  }
  return counter.finish();
}

}  // namespace

StepSpan span_releases(const std::vector<ChangelogRelease>& releases, const SemVer& from,
                       const SemVer& to) {
  SpanCounter counter(from, to);
  for (const ChangelogRelease& release : releases) {
    counter.add(release);
  }
  return counter.finish();
}

StepSpan read_step_span(const std::optional<std::filesystem::path>& changelog, const SemVer& from,
                        const SemVer& to, Diagnostics& diagnostics) {
  if (!changelog) {
    return {};
  }
  try {
    const UniqueFd fd = open_regular_file(*changelog, LinkPolicy::Follow);
    if (!fd) {
      return {};
    }
    return scan_changelog(fd.get(), *changelog, from, to, diagnostics);
  } catch (const Error& error) {
    diagnostics.report(std::string(error.what()) + "; counting one release");
    return {};
  }
}

}  // namespace zem
