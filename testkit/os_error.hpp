// How the frame shows a system error: "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace suite {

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
