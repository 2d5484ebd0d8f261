// Counting the releases an upgrade spans: parsing CHANGELOG.md and the span
// over its headings, for the six-entry changelog and for long ones.
#include <benchmark/benchmark.h>

#include <string>

#include "zem/changelog.hpp"
#include "zem/notice.hpp"
#include "zem/semver.hpp"
#include "zem/step_span.hpp"

namespace {

// `entries` releases, newest first, ending at 1.10.10 on top, each with a
// short body as real changelogs have.
std::string changelog_of(std::size_t entries) {
  std::string text = "# Changelog\n\n";
  for (std::size_t index = 0; index < entries; ++index) {
    const std::size_t back = entries - 1 - index;  // 0 for the newest
    const std::string version =
        back < 11 ? "1.10." + std::to_string(10 - back)
                  : "0." + std::to_string(back / 100) + "." + std::to_string(back % 100);
    text += "## [" + version + "] - 2026-05-16\n\n### Fixed\n\n- Entry for " + version + ".\n\n";
  }
  return text;
}

void BM_ParseChangelog(benchmark::State& state) {
  const std::string text = changelog_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::parse_changelog(text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseChangelog)->Arg(6)->Arg(10'000);

void BM_SpanReleases(benchmark::State& state) {
  const auto releases =
      zem::parse_changelog(changelog_of(static_cast<std::size_t>(state.range(0))));
  const auto from = *zem::parse_semver("1.10.5");
  const auto to = *zem::parse_semver("1.10.10");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::span_releases(releases, from, to));
  }
}
BENCHMARK(BM_SpanReleases)->Arg(6)->Arg(10'000);

void BM_IsCalendarDate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::is_calendar_date("2024-02-29"));
  }
}
BENCHMARK(BM_IsCalendarDate);

}  // namespace
