#include "zem/version_changelog.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>

#include "zem/error.hpp"
#include "zem/file_io.hpp"
#include "zem/perch.hpp"
#include "zem/spool.hpp"
#include "zem/version_lock.hpp"

namespace zem {

const std::string_view kVersionBlockTemplate =
    R"(<vor-version-changelog>
<old>{old}</old>
<old_date>{old_date}</old_date>
<new>{new}</new>
<new_date>{new_date}</new_date>
<step_count>{step_count}</step_count>
<changelog_path>$CLAUDE_PLUGIN_ROOT/CHANGELOG.md</changelog_path>
zem was upgraded from {old} to {new}, spanning {step_count} changelog release(s).
Before going on, ask the user once whether they want to hear what changed, offering exactly these three answers:
- "Yes, full changelog": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and walk through every entry above {old} up to {new}, each ### BTS section included.
- "Yes, highlights only": read $CLAUDE_PLUGIN_ROOT/CHANGELOG.md and sum up the user-facing changes of those entries in a few bullets, leaving out the ### BTS sections (behind-the-scenes work).
- "Skip": say nothing more about this upgrade.
</vor-version-changelog>)";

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

std::optional<VersionCheckOutcome> settled_without_writing(const SentinelReading& reading,
                                                           const SemVer& current) {
  if (reading.kind != SentinelReading::Kind::Valid) {
    return std::nullopt;
  }
  const auto order = compare_precedence(*reading.version, current);
  if (order == 0) {
    return VersionCheckOutcome::Unchanged;
  }
  if (order > 0) {
    return VersionCheckOutcome::Downgrade;
  }
  return std::nullopt;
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

std::string render_version_block(const VersionChange& change) {
  const auto value_of = [&change](std::string_view name) -> std::optional<std::string> {
    if (name == "old")
      return change.from.to_string();
    if (name == "new")
      return change.to.to_string();
    if (name == "step_count")
      return std::to_string(change.span.step_count);
    if (name == "old_date")
      return change.span.old_date.value_or(std::string(kUnknownDate));
    if (name == "new_date")
      return change.span.new_date.value_or(std::string(kUnknownDate));
    return std::nullopt;
  };

  std::string out;
  out.reserve(kVersionBlockTemplate.size() + 64);
  std::string_view rest = kVersionBlockTemplate;
  while (!rest.empty()) {
    const std::size_t open = rest.find('{');
    const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open);
    if (close == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, open);
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    if (auto value = value_of(name)) {
      out += *value;
    } else {
      out += rest.substr(open, close - open + 1);
    }
    rest.remove_prefix(close + 1);
  }
  return out;
}

std::string delivery_key(const SemVer& from, const SemVer& to, const FileIdentity& sentinel) {
  return from.to_string() + "->" + to.to_string() + "@sentinel:" + std::to_string(sentinel.inode) +
         ":" + std::to_string(sentinel.change_seconds) + "." +
         std::to_string(sentinel.change_nanoseconds);
}

VersionCheckOutcome check_version_change(const VersionCheck& check, Diagnostics& diagnostics) {
  // A first look without the lock: the everyday case, an unchanged version,
  // takes no lock and writes nothing.
  if (const auto settled = settled_without_writing(read_sentinel(check.home), check.current)) {
    return *settled;
  }

  const VersionLock lock = VersionLock::acquire(check.home, check.lock_timeout);
  // Another run may have recorded the version while this one waited.
  const SentinelReading reading = read_sentinel(check.home);
  if (const auto settled = settled_without_writing(reading, check.current)) {
    return *settled;
  }

  if (reading.kind != SentinelReading::Kind::Valid) {
    if (reading.kind == SentinelReading::Kind::Malformed) {
      diagnostics.report(std::string(kSentinelFileName) + " " + reading.problem +
                         "; recording the current version as a first install");
    }
    write_sentinel(check.home, check.current, lock);
    return VersionCheckOutcome::FirstInstallRecorded;
  }

  const SemVer& previous = *reading.version;
  const std::string transition = previous.to_string() + " -> " + check.current.to_string();
  if (!check.session_id) {
    diagnostics.report("upgrade " + transition +
                       " pending; the Stop-hook input has no session_id, so the notice waits");
    return VersionCheckOutcome::NoticeDeferred;
  }
  const auto perch = find_perch_for_session(check.home, *check.session_id, diagnostics);
  if (!perch) {
    diagnostics.report("upgrade " + transition +
                       " pending; no perch matches the Stop hook's session, so the notice waits");
    return VersionCheckOutcome::NoticeDeferred;
  }

  const VersionChange change{previous, check.current,
                             read_step_span(check.changelog, previous, check.current, diagnostics)};
  const SpoolMessage message{kVersionChangeSender, render_version_block(change),
                             delivery_key(previous, check.current, reading.identity)};
  // The next sentinel is written and flushed while the spool commits, so the
  // two waits for the disk overlap; it takes effect only once the notice is in.
  auto staging = std::async(std::launch::async | std::launch::deferred, [&check, &lock] {
    return StagedSentinel::stage(check.home, check.current, lock);
  });
  const EnqueueOutcome enqueued = enqueue_once(perch->directory / kSpoolFileName, message);
  if (check.after_enqueue) {
    check.after_enqueue();
  }
  staging.get().commit();
  return enqueued == EnqueueOutcome::Inserted ? VersionCheckOutcome::NoticeEmitted
                                              : VersionCheckOutcome::NoticeAlreadyDelivered;
}

}  // namespace zem
