// Rendering the version-change notice and its delivery key.
#include <benchmark/benchmark.h>

#include "zem/notice.hpp"
#include "zem/version_check.hpp"
#include "zem/semver.hpp"

namespace {

// Times rendering the version block for one fixed upgrade, and deriving a delivery key from its
// two versions and a file identity. The inputs are built before each timed loop, so only the calls
// themselves are measured.
zem::VersionChange sample_change() {
  zem::VersionChange change{*zem::parse_semver("1.10.5"), *zem::parse_semver("1.10.10"), {}};
  change.span.step_count = 5;
  change.span.old_date = "2026-05-11";
  change.span.new_date = "2026-05-16";
  return change;
}

void BM_RenderVersionBlock(benchmark::State& state) {
  const zem::VersionChange change = sample_change();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::render_version_block(change));
  }
}
BENCHMARK(BM_RenderVersionBlock);

void BM_DeliveryKey(benchmark::State& state) {
  const zem::VersionChange change = sample_change();
  // Constants stand in for a real file's identity, so the benchmark needs no file on disk.
  const zem::FileIdentity identity{1234567, 1747353600, 123456789};
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::delivery_key(change.from, change.to, identity));
  }
}
BENCHMARK(BM_DeliveryKey);

}  // namespace
