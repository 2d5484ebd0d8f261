#include "zem/platform/hard_deadline.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zem::platform {

namespace {

std::array<char, 256> deadline_line;
DWORD deadline_line_size = 0;
DWORD deadline_milliseconds = 0;

DWORD WINAPI watch_the_deadline(LPVOID /*unused*/) {
  ::Sleep(deadline_milliseconds);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteFile(error, deadline_line.data(), deadline_line_size, &written, nullptr);
  }
  // Ends every thread where it stands, as _exit does: ExitProcess would run
  // the libraries' detach code, which may wait for a lock the stuck thread
  // holds.
  ::TerminateProcess(::GetCurrentProcess(), 0);
  return 0;
}

}  // namespace

void arm_hard_deadline(std::chrono::milliseconds after, std::string_view line) noexcept {
  deadline_line_size = static_cast<DWORD>(std::min(line.size(), deadline_line.size()));
  std::memcpy(deadline_line.data(), line.data(), deadline_line_size);
  deadline_milliseconds = static_cast<DWORD>(after.count());
  // A small stack: the thread only sleeps, writes and ends the process.
  const HANDLE thread = ::CreateThread(nullptr, 64 * 1024, watch_the_deadline, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread != nullptr) {
    ::CloseHandle(thread);
  }
}

}  // namespace zem::platform
