#include "zem/diagnostics.hpp"

#include "zem/platform/process.hpp"

namespace zem {

std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

void StderrDiagnostics::report(std::string_view message) {
  std::string line = "zem: ";
  line += escape_control_characters(message);
  line += '\n';
  // Best effort: a diagnostic that cannot be written must not end the run.
  platform::write_standard_error(line);
}

}  // namespace zem
