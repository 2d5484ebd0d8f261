// Reading the sentinel: the whole work of the silent path once zem has started.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zem/sentinel.hpp"

namespace {

// Times read_sentinel on a real file in a fresh temporary directory, made before the timed loop
// and removed after it. A failed setup reports an error instead of a time.
void BM_ReadSentinel(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zem-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so home must be taken from the string after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path home = pattern;
  const std::string bytes = zem::sentinel_bytes("1.10.10");
  const int fd = ::open((home / zem::kSentinelFileName).c_str(), O_WRONLY | O_CREAT, 0644);
  // A short write counts as failure, so a truncated sentinel is not timed.
  const bool written =
      fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) {
    ::close(fd);
  }
  if (written) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(zem::read_sentinel(home));
    }
  } else {
    state.SkipWithError("writing the sentinel failed");
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReadSentinel);

}  // namespace
