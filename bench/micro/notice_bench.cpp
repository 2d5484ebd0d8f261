// Rendering the version-change notice and its delivery key.
#include <benchmark/benchmark.h>

#include <string>

#include "zem/delivery_record.hpp"
#include "zem/notice.hpp"
#include "zem/semver.hpp"

namespace {

// Times turning one fixed upgrade into its notice text and into its delivery key. Both benchmarks
// build the change before the timed loop, so version parsing stays out of the figures.
zem::VersionChange sample_change() {
  zem::VersionChange change{*zem::parse_semver("1.10.5"), *zem::parse_semver("1.10.10"), {}};
  // From 1.10.5, which is not counted itself, the steps are 1.10.6 up to 1.10.10, hence five.
  change.span.step_count = 5;
  change.span.old_date = "2026-05-11";
  change.span.new_date = "2026-05-16";
  return change;
}

void BM_RenderNotice(benchmark::State& state) {
  const zem::VersionChange change = sample_change();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::render_notice(change));
  }
}
BENCHMARK(BM_RenderNotice);

void BM_DeliveryKey(benchmark::State& state) {
  const zem::VersionChange change = sample_change();
  const zem::DeliveryRecord record{change.from, change.to, std::string(32, 'a'), "test-zem"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(record.delivery_key());
  }
}
BENCHMARK(BM_DeliveryKey);

}  // namespace
