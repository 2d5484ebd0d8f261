/*
 * Draws the requested number of bytes from the platform's random source and spells each as two
 * lowercase hex digits, high half first.
 */
#include "zem/random_token.hpp"

#include <vector>

#include "zem/platform/process.hpp"

namespace zem {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  platform::fill_random(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (const unsigned char byte : raw) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

}  // namespace zem
