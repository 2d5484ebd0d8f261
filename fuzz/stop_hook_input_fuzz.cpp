// The Stop-hook input as the host writes it: any bytes either parse or raise
// zem::Error, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "zem/error.hpp"
#include "zem/stop_hook_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const zem::StopHookInput input = zem::parse_stop_hook_input(bytes);
    // An empty session id means none: it must never select a perch.
    FUZZ_CHECK(!input.session_id || !input.session_id->empty());
    // Only a JSON object can carry the members.
    FUZZ_CHECK(bytes.find('{') != std::string_view::npos);
  } catch (const zem::Error&) {
  }
  return 0;
}
