#include "frame_system.hpp"

#include <windows.h>

#include <memory>

namespace testkit_tests {

// The system's words for these errors vary with its language; the codes do not.
const char* const NOT_FOUND_TEXT = "(os error 2)";        // ERROR_FILE_NOT_FOUND
const char* const NOT_A_PROGRAM_TEXT = "(os error 193)";  // ERROR_BAD_EXE_FORMAT
const bool ENVIRONMENT_HOLDS_BYTES = false;

void with_default_sigpipe(const std::function<void()>& action) {
  action();
}

namespace {

using Handle = std::unique_ptr<void, decltype(&::CloseHandle)>;

Handle open_process(std::int64_t pid, DWORD access) {
  return Handle(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)), &::CloseHandle);
}

}  // namespace

bool process_gone(std::int64_t pid) {
  const Handle process = open_process(pid, SYNCHRONIZE);
  // No such process any more: its identifier is no longer known.
  return !process || ::WaitForSingleObject(process.get(), 2000) == WAIT_OBJECT_0;
}

void kill_process(std::int64_t pid) {
  if (const Handle process = open_process(pid, PROCESS_TERMINATE)) {
    ::TerminateProcess(process.get(), 1);
  }
}

}  // namespace testkit_tests
