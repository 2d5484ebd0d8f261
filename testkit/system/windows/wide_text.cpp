/*
 * Converts between UTF-8 and UTF-16, calling the system twice each way: once to measure the
 * result, once to fill a string of that size. Malformed input throws instead of being replaced.
 */
#include "wide_text.hpp"

#include <windows.h>

#include <climits>
#include <system_error>

namespace suite {

namespace {

// Call this straight after the failed conversion, since the error code comes from GetLastError.
[[noreturn]] void throw_conversion_error(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// The system calls take an int length, and a larger size would change its value in the cast.
int checked_size(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw std::system_error(std::make_error_code(std::errc::value_too_large), "text too long");
  }
  return static_cast<int>(size);
}

}  // namespace

std::wstring widen(std::string_view text) {
  // The system call rejects a length of zero, so empty text is answered here.
  if (text.empty()) {
    return {};
  }
  const int in_size = checked_size(text.size());
  const int size =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, nullptr, 0);
  if (size == 0) {
    throw_conversion_error("not UTF-8");
  }
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_size, out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int in_size = checked_size(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size,
                                         nullptr, 0, nullptr, nullptr);
  if (size == 0) {
    throw_conversion_error("not UTF-16");
  }
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_size, out.data(), size,
                        nullptr, nullptr);
  return out;
}

}  // namespace suite
