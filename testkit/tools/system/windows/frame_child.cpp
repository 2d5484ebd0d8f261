/*
 * Starts a second copy of the running program as a sleeper and returns its process id; a request
 * to end by a signal is answered with a failure exit. The copy learns what to do from its
 * environment, so the steps variable is set in this process before CreateProcessW passes the
 * environment on. Failed system calls that are checked here end the program through one helper,
 * which prints the last system error.
 */
#include "frame_child.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace frame_child {

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "frame_child: %s: error %lu\n", message.c_str(), ::GetLastError());
  std::exit(FAILURE_EXIT_CODE);
}

}  // namespace

// The sleep step is written into this process's own environment and is still there when the call
// returns.
std::int64_t start_sleeper(const char*) {
  // The system names the running executable: argv[0] may be any text.
  wchar_t self[MAX_PATH * 4];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  // A result equal to the buffer size, 260 * 4 = 1040 characters, means the path was cut short, so
  // it is refused like the zero of a failed call.
  if (length == 0 || length == MAX_PATH * 4) {
    fail("cannot find this program");
  }
  // The sleeper inherits this environment, with its steps replaced.
  const std::wstring steps_name(STEPS_VARIABLE,
                                STEPS_VARIABLE + std::char_traits<char>::length(STEPS_VARIABLE));
  if (::SetEnvironmentVariableW(steps_name.c_str(), L"sleep:600000") == 0) {
    fail("cannot set the sleeper's steps");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // A child receives only handles marked inheritable, even when CreateProcessW is told to inherit.
  for (HANDLE stream : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  // The quotes keep a path with spaces in one argument. CreateProcessW may write to its command
  // line, so it gets a mutable string.
  std::wstring command_line = L"\"" + std::wstring(self, length) + L"\"";
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info) == 0) {
    fail("cannot start the sleeper");
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Closing the handles does not end the sleeper; from here on it is known only by this id.
  return static_cast<std::int64_t>(info.dwProcessId);
}

void end_by_signal(int signal) {
  std::fprintf(stderr, "frame_child: signal %d: Windows has no signals\n", signal);
  std::exit(FAILURE_EXIT_CODE);
}

}  // namespace frame_child
