// errno as zem reports it; private to the POSIX sources.
#pragma once

#include <string>
#include <string_view>

namespace zem::platform::posix {

// The system's text for an errno value.
std::string errno_text(int error_number);

// Throws Error("<context>: <errno text>").
[[noreturn]] void throw_errno(std::string_view context, int error_number);

}  // namespace zem::platform::posix
