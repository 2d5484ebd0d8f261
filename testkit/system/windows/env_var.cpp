#include "env_var.hpp"

#include <windows.h>

#include <cstdlib>
#include <system_error>

#include "harness/assert.hpp"
#include "text.hpp"
#include "wide_text.hpp"

namespace suite {

namespace {

// The C runtime keeps its own copy of the environment beside the system's:
// getenv reads the one, a child inherits the other. Both change together.
std::optional<std::error_code> set_both(const std::wstring& name, const wchar_t* value) {
  // _wputenv_s with an empty value removes the runtime's variable.
  if (const errno_t error = ::_wputenv_s(name.c_str(), value == nullptr ? L"" : value)) {
    return std::error_code(error, std::generic_category());
  }
  if (::SetEnvironmentVariableW(name.c_str(), value) == 0) {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> assign_env_var(const std::string& name,
                                          const std::optional<std::string>& value) {
  const std::string prefix =
      value ? "failed to set environment variable " + harness::debug_repr(name) + " to " +
                  harness::debug_repr(*value) + ": "
            : "failed to remove environment variable " + harness::debug_repr(name) + ": ";
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return prefix + "invalid name";
  }
  if (value && value->find('\0') != std::string::npos) {
    return prefix + "the value contains a NUL byte";
  }
  try {
    const std::wstring wide_value = value ? widen(*value) : std::wstring();
    if (std::optional<std::error_code> error =
            set_both(widen(name), value ? wide_value.c_str() : nullptr)) {
      return prefix + os_error_text(*error);
    }
  } catch (const std::system_error& error) {
    return prefix + os_error_text(error.code());
  }
  return std::nullopt;
}

std::optional<std::string> read_env_var(const std::string& name) {
  // The system's copy: it holds an empty value, which the runtime's cannot.
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                 static_cast<DWORD>(value.size()));
    if (size == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      if (error == ERROR_SUCCESS) {
        return std::string();
      }
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "reading environment variable " + harness::debug_repr(name));
    }
    // Too small a buffer: the size asked for counts the terminating NUL.
    if (size < value.size()) {
      value.resize(size);
      return narrow(value);
    }
    value.resize(size);
  }
}

}  // namespace suite
