#include "zem/error.hpp"

#include <cstring>

namespace zem {

std::string errno_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(text);
}

void throw_errno(std::string_view context, int error_number) {
  std::string message(context);
  message += ": ";
  message += errno_text(error_number);
  throw Error(message);
}

}  // namespace zem
