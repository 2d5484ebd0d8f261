#include "system_error.hpp"

#include <cstring>

#include "zem/error.hpp"

namespace zem::platform::posix {

namespace {

// strerror_r comes in two shapes: GNU returns the text (maybe a static one),
// POSIX fills the buffer and returns a status. Overloads take whichever it is.
[[maybe_unused]] const char* text_of(const char* returned, const char* /*buffer*/) {
  return returned;
}
[[maybe_unused]] const char* text_of(int returned, const char* buffer) {
  return returned == 0 ? buffer : "unknown error";
}

}  // namespace

std::string errno_text(int error_number) {
  char buffer[256] = {};
  return std::string(text_of(strerror_r(error_number, buffer, sizeof buffer), buffer));
}

void throw_errno(std::string_view context, int error_number) {
  std::string message(context);
  message += ": ";
  message += errno_text(error_number);
  throw Error(message);
}

}  // namespace zem::platform::posix
