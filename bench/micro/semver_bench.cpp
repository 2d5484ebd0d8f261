// SemVer parsing and precedence: every sentinel read and every changelog
// heading goes through them.
#include <benchmark/benchmark.h>

#include <string_view>

#include "zem/semver.hpp"

namespace {

// Times parsing on three kinds of text, then precedence on two versions parsed beforehand.
void BM_ParseSemVer(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    // The result is not dereferenced, so text that fails to parse can be timed as well.
    benchmark::DoNotOptimize(zem::parse_semver(text));
  }
}
BENCHMARK_CAPTURE(BM_ParseSemVer, release, std::string_view("1.10.10"));
BENCHMARK_CAPTURE(BM_ParseSemVer, prerelease_build,
                  std::string_view("1.10.10-rc.1.alpha-2+build.2026.05.16"));
BENCHMARK_CAPTURE(BM_ParseSemVer, rejected, std::string_view("not-a-version"));

void BM_ComparePrecedence(benchmark::State& state) {
  // The two differ only in the last prerelease identifier, 1 against 2, so precedence is decided
  // at the very end.
  const auto left = *zem::parse_semver("1.10.10-rc.1");
  const auto right = *zem::parse_semver("1.10.10-rc.2");
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::compare_precedence(left, right));
  }
}
BENCHMARK(BM_ComparePrecedence);

}  // namespace
