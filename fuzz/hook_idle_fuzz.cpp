// The whole Stop hook in process, as `zem hook-idle` runs it: any standard
// input, any sentinel, with or without the echo-commune guard or a version
// override. It returns 0 and writes nothing to standard output, every time.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.hpp"
#include "temp_home.hpp"
#include "zem/diagnostics.hpp"
#include "zem/hook_idle.hpp"
#include "zem/sentinel.hpp"
#include "zem/spool.hpp"

// Syncing is what makes a real emitting run take milliseconds; what is tested
// here is behaviour, not durability, so the target keeps its speed without it.
extern "C" int fsync(int) {
  return 0;
}
extern "C" int fdatasync(int) {
  return 0;
}

namespace {

constexpr const char* kChangelog =
    "# Changelog\n\n## [1.10.10] - 2026-05-16\n\n- New.\n\n## [1.10.9] - 2026-05-15\n\n- Old.\n";
constexpr const char* kInfo =
    R"({"zem_id":"test-zem","mode":"listen","session_id":"test-session","state":"listener"})";

struct Streams {
  int input = -1;   // a memory file standing in for standard input
  int output = -1;  // a memory file standing in for standard output
};

// Lays out the home and puts memory files under standard input and output.
const Streams& streams() {
  static const Streams prepared = [] {
    const std::filesystem::path& home = fuzz::temp_home();
    const std::filesystem::path perch = home / "brevan" / "test-zem";
    std::filesystem::create_directories(perch);
    fuzz::write_file(perch / "ready", "");
    fuzz::write_file(perch / "info.json", kInfo);
    fuzz::write_file(home / "CHANGELOG.md", kChangelog);
    ::setenv("VOR_HOME", home.c_str(), 1);
    ::setenv("CLAUDE_PLUGIN_ROOT", home.c_str(), 1);
    Streams made;
    made.input = ::memfd_create("stop-hook-input", 0);
    made.output = ::memfd_create("stdout", 0);
    if (made.input < 0 || made.output < 0 || ::dup2(made.input, STDIN_FILENO) < 0 ||
        ::dup2(made.output, STDOUT_FILENO) < 0) {
      std::perror("setting up the standard streams");
      std::abort();
    }
    return made;
  }();
  return prepared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Streams& io = streams();
  const std::filesystem::path& home = fuzz::temp_home();
  FuzzedDataProvider provider(data, size);

  const std::uint8_t switches = provider.ConsumeIntegral<std::uint8_t>();
  const std::filesystem::path sentinel = home / zem::kSentinelFileName;
  switch (switches & 3) {
    case 0:
      fuzz::write_file(sentinel, R"({"version":"1.10.9"})");
      break;
    case 1:
      fuzz::write_file(sentinel, R"({"version":"1.10.10"})");
      break;
    case 2:
      std::filesystem::remove(sentinel);
      break;
    default:
      fuzz::write_file(sentinel, provider.ConsumeRandomLengthString(64));
  }
  if (switches & 4) {
    ::setenv("ZEM_ECHO_COMMUNE", "1", 1);
  } else {
    ::unsetenv("ZEM_ECHO_COMMUNE");
  }
  const std::string version =
      (switches & 8) ? provider.ConsumeRandomLengthString(32) : std::string("1.10.10");
  ::setenv("VOR_OVERRIDE_PKG_VERSION", version.c_str(), 1);
  // Each input starts from an empty spool, so it never grows over a long run.
  std::filesystem::remove(home / "brevan" / "test-zem" / zem::kSpoolFileName);

  const std::string input = provider.ConsumeRemainingBytesAsString();
  if (::ftruncate(io.input, 0) != 0 ||
      ::pwrite(io.input, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()) ||
      ::lseek(io.input, 0, SEEK_SET) != 0) {
    std::perror("feeding standard input");
    std::abort();
  }

  zem::CollectedDiagnostics diagnostics;
  FUZZ_CHECK(zem::run_hook_idle(diagnostics) == 0);
  struct stat written {};
  FUZZ_CHECK(::fstat(io.output, &written) == 0 && written.st_size == 0);
  return 0;
}
