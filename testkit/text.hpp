// How the suite turns captured bytes into text and compares it.
#pragma once

#include <string>
#include <string_view>

namespace suite {

// `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// The full Unicode lower-case form of `text` (valid UTF-8; an invalid sequence
// becomes U+FFFD as in `lossy_text`): simple and special mappings and the
// Final_Sigma rule.
std::string to_lower_unicode(std::string_view text);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// True when `needle` occurs in `text`, byte for byte.
inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace suite
