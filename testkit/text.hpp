// How the kit turns captured bytes and system errors into text and compares it.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace suite {

// `bytes` decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

// `text` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// `text` with the ASCII letters A to Z lowered, every other byte as it is.
std::string to_lower_ascii(std::string_view text);

// True when `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// True when `needle` occurs in `text`, byte for byte.
inline bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// How the kit shows a system error: "No such file or directory (os error 2)".
inline std::string os_error_text(int error) {
  return std::generic_category().message(error) + " (os error " + std::to_string(error) + ")";
}

inline std::string os_error_text(const std::error_code& error) {
  // The system's own text: errno's on POSIX (the same as the generic one),
  // the Windows error's on Windows.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

}  // namespace suite
