// The sentinel file with any content: reading it never fails on a readable
// file, a valid reading carries a version, and what zem writes reads back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "temp_home.hpp"
#include "zem/semver.hpp"
#include "zem/sentinel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& home = fuzz::temp_home();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::write_file(home / zem::kSentinelFileName, bytes);

  // No exception is allowed here: the file exists and is readable.
  const zem::SentinelReading reading = zem::read_sentinel(home);
  FUZZ_CHECK(reading.kind != zem::SentinelReading::Kind::Missing);
  if (reading.kind == zem::SentinelReading::Kind::Malformed) {
    FUZZ_CHECK(!reading.problem.empty());
    FUZZ_CHECK(!reading.version);
    return 0;
  }
  FUZZ_CHECK(reading.version.has_value());
  // The recorded version survives zem's own sentinel format unchanged.
  const std::string text = reading.version->to_string();
  fuzz::write_file(home / zem::kSentinelFileName, zem::sentinel_bytes(text));
  const zem::SentinelReading again = zem::read_sentinel(home);
  FUZZ_CHECK(again.kind == zem::SentinelReading::Kind::Valid);
  FUZZ_CHECK(again.version == reading.version);
  return 0;
}
