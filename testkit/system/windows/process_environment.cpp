#include <windows.h>

#include <cwchar>
#include <memory>
#include <system_error>

#include "env_var.hpp"
#include "wide_text.hpp"

namespace suite {

std::vector<std::string> process_environment() {
  // The system's block, not the C runtime's narrow copy, which is in the
  // ANSI code page rather than UTF-8.
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(
      ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
  if (!block) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "reading the process environment");
  }
  std::vector<std::string> entries;
  for (const wchar_t* entry = block.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(narrow(entry));
  }
  return entries;
}

std::string env_name_key(std::string_view name) {
  // The system's own case mapping, the one that decides which names collide.
  std::wstring wide = widen(name);
  if (!wide.empty()) {
    ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  }
  return narrow(wide);
}

}  // namespace suite
