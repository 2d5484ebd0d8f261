// The suite's reading of captured output: lossy UTF-8 decoding and trimming
// of Unicode white space, on any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = suite::lossy_text(bytes);
  FUZZ_CHECK(suite::is_valid_utf8(text));
  // Valid input passes unchanged; invalid input gains at least one U+FFFD.
  if (suite::is_valid_utf8(bytes)) {
    FUZZ_CHECK(text == bytes);
  } else {
    FUZZ_CHECK(text.find("\xEF\xBF\xBD") != std::string::npos);
  }
  // Each bad byte becomes at most one three-byte U+FFFD.
  FUZZ_CHECK(text.size() <= 3 * bytes.size());

  const std::string_view trimmed = suite::trim_white_space(text);
  FUZZ_CHECK(trimmed.empty() || (trimmed.data() >= text.data() &&
                                 trimmed.data() + trimmed.size() <= text.data() + text.size()));
  FUZZ_CHECK(suite::is_valid_utf8(trimmed));
  FUZZ_CHECK(suite::trim_white_space(trimmed) == trimmed);
  // Only white space goes: a text without any keeps its length.
  if (text.find_first_of(" \t\n\v\f\r") == std::string::npos &&
      text.find('\xC2') == std::string::npos && text.find('\xE1') == std::string::npos &&
      text.find('\xE2') == std::string::npos && text.find('\xE3') == std::string::npos) {
    FUZZ_CHECK(trimmed.size() == text.size());
  }
  return 0;
}
