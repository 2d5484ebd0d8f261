#include "platform.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace harness::detail::platform {

void prepare_process() {
  // Reports are compared byte for byte, as on every other system: no "\r"
  // slipped in before each "\n". A write to a closed pipe already fails here.
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string write_error_text(int error) {
  // A reader that went away is a broken pipe, whatever errno the C runtime
  // made of it (Wine's gives EINVAL).
  const DWORD system_error = ::GetLastError();
  if (system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE)
    error = EPIPE;
  return std::strerror(error);
}

bool stdout_shows_colour() {
  if (::_isatty(::_fileno(stdout)) == 0)
    return false;
  // A console shows escapes only with virtual terminal processing, which
  // older consoles refuse: those get no colour rather than raw escapes.
  HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || ::GetConsoleMode(console, &mode) == 0)
    return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

void name_current_thread(std::string_view) {
  // SetThreadDescription (Windows 10 1607 on) is not declared by every MinGW;
  // a nameless thread only costs a debugger its label.
}

std::size_t cpus_allowed() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  // A process spread over several processor groups reports no single mask.
  return ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
}

}  // namespace harness::detail::platform
