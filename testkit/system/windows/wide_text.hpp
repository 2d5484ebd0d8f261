// UTF-8 inside, UTF-16 at the Windows API: the conversions both ways.
#pragma once

#include <string>
#include <string_view>

namespace suite {

// Throws std::system_error when `text` is not valid UTF-8.
std::wstring widen(std::string_view text);
// Throws std::system_error when `text` is not valid UTF-16.
std::string narrow(std::wstring_view text);

}  // namespace suite
