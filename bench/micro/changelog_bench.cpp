// Counting the releases an upgrade spans over CHANGELOG.md, for the six-entry
// changelog and for long ones.
#include <benchmark/benchmark.h>

#include <string>

#include "zem/changelog.hpp"
#include "zem/semver.hpp"
#include "zem/step_span.hpp"

namespace {

// `entries` releases, newest first, ending at 1.10.10 on top, each with a
// short body as real changelogs have.
std::string changelog_of(std::size_t entries) {
  std::string text = "# Changelog\n\n";
  for (std::size_t index = 0; index < entries; ++index) {
    const std::size_t back = index;  // 0 for the newest
    const std::string version =
        back < 11 ? "1.10." + std::to_string(10 - back)
                  : "0." + std::to_string(back / 100) + "." + std::to_string(back % 100);
    text += "## [" + version + "] - 2026-05-16\n\n### Fixed\n\n- Entry for " + version + ".\n\n";
  }
  return text;
}

// The step span over a whole changelog, through the scanner and counter zem
// runs on CHANGELOG.md: a short upgrade at the top, and one spanning every
// release but the oldest.
void BM_CountStepSpan(benchmark::State& state, const char* from_text) {
  const std::string text = changelog_of(static_cast<std::size_t>(state.range(0)));
  const auto from = *zem::parse_semver(from_text);
  const auto to = *zem::parse_semver("1.10.10");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::count_step_span(text, from, to));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_CountStepSpan, five_steps, "1.10.5")->Arg(6)->Arg(10'000);
BENCHMARK_CAPTURE(BM_CountStepSpan, every_step, "0.0.0")->Arg(6)->Arg(10'000);

void BM_IsCalendarDate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::is_calendar_date("2024-02-29"));
  }
}
BENCHMARK(BM_IsCalendarDate);

}  // namespace
