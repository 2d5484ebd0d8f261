// The one exception type of zem: a message that already carries its context
// ("reading /x/y: Permission denied").
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zem {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text for an errno value.
std::string errno_text(int error_number);

// Throws Error("<context>: <errno text>").
[[noreturn]] void throw_errno(std::string_view context, int error_number);

}  // namespace zem
