// Parsing the Stop-hook input, which every hook-idle run does first.
#include <benchmark/benchmark.h>

#include <string_view>

#include "zem/stop_hook_input.hpp"

namespace {

void BM_ParseStopHookInput(benchmark::State& state, std::string_view input) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(zem::parse_stop_hook_input(input));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK_CAPTURE(BM_ParseStopHookInput, session_only,
                  std::string_view(R"({"session_id":"test-session"})"));
// The shape a host really sends: a few more members that zem ignores.
BENCHMARK_CAPTURE(
    BM_ParseStopHookInput, host_shaped,
    std::string_view(
        R"({"session_id":"3f0c8a2e-5b7d-4c1e-9a6f-2d8b4e7c1a90",)"
        R"("transcript_path":"/home/user/.host/projects/example/3f0c8a2e.jsonl",)"
        R"("cwd":"/home/user/src/example","hook_event_name":"Stop","stop_hook_active":false})"));

}  // namespace
