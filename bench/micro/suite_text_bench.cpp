// The suite's text helpers, applied to every captured output it checks.
#include <benchmark/benchmark.h>

#include <string>

#include "text.hpp"

namespace {

// A typical zem diagnostic, and the same with bytes that are not UTF-8.
const std::string kValid =
    "zem: hook-idle: the Stop-hook input is not UTF-8 JSON \xE2\x80\x94 see "
    "\xC3\x9C\x62\x65rsicht\n";
const std::string kInvalid = "zem: \xFF\xFE broken \xE2\x82 bytes \xF0\x9F\x98 here\n";

void BM_LossyText(benchmark::State& state, const std::string* bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(suite::lossy_text(*bytes));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes->size()));
}
BENCHMARK_CAPTURE(BM_LossyText, valid, &kValid);
BENCHMARK_CAPTURE(BM_LossyText, invalid, &kInvalid);

void BM_TrimWhiteSpace(benchmark::State& state) {
  const std::string text = "\xE3\x80\x80 \t\n" + kValid + "\xC2\xA0\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(suite::trim_white_space(text));
  }
}
BENCHMARK(BM_TrimWhiteSpace);

}  // namespace
