// The arguments in a Windows command line, split by the rules the system's C
// runtime and CommandLineToArgvW document, without shell32 (which would load
// user32 and gdi32 on every Stop hook). Pure and portable, so that every
// system tests it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zem::platform {

// The program name ends at the next quote when it starts with one, else at
// the first space or tab; no backslash escapes it. Then arguments are split
// at spaces and tabs outside quotes; quotes group and are dropped; 2n
// backslashes before a quote give n and the quote groups, 2n+1 give n and a
// literal quote; other backslashes are literal; "" inside quotes is a
// literal quote.
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace zem::platform
