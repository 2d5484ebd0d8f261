// The process on Windows: wide command line, environment and paths converted
// to UTF-8 here; standard input waited for according to what it is.
#include "zem/platform/process.hpp"

#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "win32.hpp"
#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/windows_command_line.hpp"

namespace zem::platform {

using win32::narrow;
using win32::throw_system_error;
using win32::widen;

void prepare_process() noexcept {
  // A handle never takes the place of a missing standard stream, as the lowest
  // free descriptor does on POSIX, and a closed reader fails a write instead
  // of raising a signal: the reads and writes below treat a missing stream as
  // empty. What remains is the system's error boxes, which would stop a hook
  // run without a user to answer them (a drive without its medium, a crash):
  // added to the mode the host gave, never taking one of its choices away.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX |
                 SEM_NOOPENFILEERRORBOX);
}

std::vector<std::string> command_line_arguments(int, char**) {
  // The C runtime's argv holds the arguments in the ANSI code page, which
  // loses what it cannot spell; the wide command line has them all.
  std::vector<std::string> arguments;
  for (const std::wstring& argument : split_windows_command_line(::GetCommandLineW())) {
    arguments.push_back(narrow(argument));
  }
  return arguments;
}

std::optional<std::string> environment_value(const char* name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Unset, or set and empty: both are nothing.
      return std::nullopt;
    }
    if (length < value.size()) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // `length` counts the terminating null then
  }
}

std::filesystem::path executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      throw_system_error("finding zem's own executable", ::GetLastError());
    }
    if (length < path.size()) {
      path.resize(length);
      // The name it was started by, which may be a link.
      const std::filesystem::path started(std::move(path));
      return real_path(started).value_or(started);
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // libstdc++ reads a narrow string in the ANSI code page here, not as UTF-8.
  return std::filesystem::path(widen(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return narrow(path.native());
}

unsigned long process_id() noexcept {
  return ::GetCurrentProcessId();
}

void fill_random(std::span<unsigned char> bytes) {
  // BCryptGenRandom is the documented system source; bcrypt.dll is part of
  // every Windows zem runs on, and its import library links statically.
  while (!bytes.empty()) {
    const auto count = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 20));
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, bytes.data(), count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      throw Error("drawing random bytes: the system's random source failed (status " +
                  std::to_string(static_cast<unsigned long>(status)) + ")");
    }
    bytes = bytes.subspan(count);
  }
}

namespace {

// GetStdHandle says null when the process has no such stream.
HANDLE standard_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Reads what is there; ERROR_BROKEN_PIPE is a pipe's end.
std::size_t read_once(HANDLE input, std::span<char> buffer) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(input, buffer.data(), want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE) {
      return 0;
    }
    throw_system_error("reading standard input", code);
  }
  return got;
}

// A pipe that cannot be peeked (a socket, as every Unix pipe is under Wine)
// can be neither waited for nor read without blocking, so it is read on a
// thread of its own. At most one such read is outstanding, and it is carried
// across calls: when the deadline cuts a wait short the read goes on, and its
// bytes are the next call's. No read starts once the deadline has passed, so
// nothing is ever read that no call takes.
class BackgroundRead {
 public:
  bool active() const { return thread_ != nullptr || offset_ < got_; }

  std::optional<std::size_t> take(HANDLE input, std::span<char> buffer,
                                  std::chrono::steady_clock::time_point give_up_at) {
    // The thread first: while it runs, it owns `got_`.
    if (thread_ == nullptr && offset_ == got_) {
      if (spent(give_up_at)) {
        return std::nullopt;
      }
      start(input, buffer.size());
    }
    if (thread_ != nullptr) {
      if (::WaitForSingleObject(thread_, milliseconds_left(give_up_at)) != WAIT_OBJECT_0) {
        return std::nullopt;  // still reading; the next call waits on
      }
      ::CloseHandle(thread_);
      thread_ = nullptr;
      offset_ = 0;
      if (error_ != 0 && error_ != ERROR_BROKEN_PIPE) {
        got_ = 0;
        throw_system_error("reading standard input", error_);
      }
      if (got_ == 0) {
        return 0;  // the writer closed its end
      }
    }
    const std::size_t count = std::min(buffer.size(), got_ - offset_);
    std::copy_n(bytes_.data() + offset_, count, buffer.data());
    offset_ += count;
    return count;
  }

 private:
  static bool spent(std::chrono::steady_clock::time_point give_up_at) {
    return give_up_at == kWithoutWaiting || std::chrono::steady_clock::now() >= give_up_at;
  }

  // Rounded up: a wait of 0 ms for a deadline 0.4 ms away would only poll.
  static DWORD milliseconds_left(std::chrono::steady_clock::time_point give_up_at) {
    if (give_up_at == kWithoutWaiting) {
      return 0;
    }
    const auto left = give_up_at - std::chrono::steady_clock::now();
    if (left <= left.zero()) {
      return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
  }

  void start(HANDLE input, std::size_t wanted) {
    input_ = input;
    bytes_.resize(std::clamp<std::size_t>(wanted, 1, 1u << 20));
    got_ = 0;
    offset_ = 0;
    error_ = 0;
    thread_ = ::CreateThread(nullptr, 64 * 1024, &BackgroundRead::run, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread_ == nullptr) {
      throw_system_error("reading standard input", ::GetLastError());
    }
  }

  // The thread's whole work; the wait on its handle makes what it wrote
  // visible to the reader.
  static DWORD WINAPI run(void* argument) {
    auto* self = static_cast<BackgroundRead*>(argument);
    DWORD got = 0;
    if (!::ReadFile(self->input_, self->bytes_.data(), static_cast<DWORD>(self->bytes_.size()),
                    &got, nullptr)) {
      self->error_ = ::GetLastError();
    }
    self->got_ = got;
    return 0;
  }

  HANDLE input_ = nullptr;
  HANDLE thread_ = nullptr;  // the read in flight, if any
  std::vector<char> bytes_;
  std::size_t got_ = 0;     // what the last read took...
  std::size_t offset_ = 0;  // ...and how much of it calls have taken
  DWORD error_ = 0;
};

// Never destroyed: its thread may still be inside ReadFile when main returns,
// and static destructors run before the system ends the other threads.
BackgroundRead& background_read() {
  static BackgroundRead* const read = new BackgroundRead;
  return *read;
}

// A pipe cannot be waited on: PeekNamedPipe says what is there. Input that is
// there already is read at once; otherwise it is polled with a pause that
// grows from a fraction of a millisecond (a host writes its input at once) to
// a few, until the time runs out.
std::optional<std::size_t> read_pipe(HANDLE input, std::span<char> buffer,
                                     std::chrono::steady_clock::time_point give_up_at) {
  BackgroundRead& background = background_read();
  if (background.active()) {
    return background.take(input, buffer, give_up_at);
  }
  auto pause = std::chrono::microseconds(200);
  while (true) {
    DWORD available = 0;
    if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_BROKEN_PIPE) {
        return 0;  // the writer closed its end: nothing more will come
      }
      return background.take(input, buffer, give_up_at);
    }
    if (available > 0) {
      return read_once(input, buffer.first(std::min<std::size_t>(buffer.size(), available)));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up_at) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, give_up_at - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10'000));
  }
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// Writes all of `bytes` to a standard stream; the error code of a failed
// write, or 0. A missing stream takes everything, as the null device would.
DWORD write_all_to(DWORD which, std::string_view bytes) noexcept {
  const HANDLE output = standard_handle(which);
  if (output == nullptr || bytes.empty()) {
    return 0;
  }
  if (is_console(output)) {
    // A console shows its own code page; wide text shows as written.
    std::wstring wide;
    try {
      wide = widen(bytes);
    } catch (...) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const auto count = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 14));
      if (!::WriteConsoleW(output, rest.data(), count, &written, nullptr)) {
        return ::GetLastError();
      }
      rest.remove_prefix(written);
    }
    return 0;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(output, bytes.data(), count, &written, nullptr)) {
      return ::GetLastError();
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace

std::optional<std::size_t> read_standard_input(std::span<char> buffer,
                                               std::chrono::steady_clock::time_point give_up_at) {
  const HANDLE input = standard_handle(STD_INPUT_HANDLE);
  if (input == nullptr) {
    return 0;  // no standard input: an empty one
  }
  switch (::GetFileType(input)) {
    case FILE_TYPE_PIPE:
      return read_pipe(input, buffer, give_up_at);
    case FILE_TYPE_DISK:
      // A file never blocks.
      return read_once(input, buffer);
    default:
      // A console is signalled by any event (a key, the mouse, focus) and its
      // read then waits for a whole line; no host gives its input so. Another
      // device (NUL, a serial port) is no host's either. Read as empty: the
      // run then says the input is not JSON.
      return 0;
  }
}

void write_standard_output(std::string_view bytes) {
  if (const DWORD code = write_all_to(STD_OUTPUT_HANDLE, bytes); code != 0) {
    throw_system_error("writing standard output", code);
  }
}

void write_standard_error(std::string_view bytes) noexcept {
  // Best effort: a diagnostic that cannot be written must not end the run.
  (void)write_all_to(STD_ERROR_HANDLE, bytes);
}

}  // namespace zem::platform
