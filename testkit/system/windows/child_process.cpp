#include "child_process.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/assert.hpp"
#include "host_system.hpp"
#include "text.hpp"
#include "wide_text.hpp"

namespace suite {

namespace {

// What a killed process exits with: Windows has no signals.
constexpr UINT KILLED_EXIT_CODE = 1;

StartError last_error(std::string detail) {
  return StartError{std::error_code(static_cast<int>(::GetLastError()), std::system_category()),
                    std::move(detail)};
}

class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
  void reset() noexcept {
    if (handle_ != nullptr) {
      ::CloseHandle(handle_);
      handle_ = nullptr;
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

// The child's end is inheritable (it goes into the explicit inherited list);
// the suite's is not.
struct Pipe {
  UniqueHandle read_end;
  UniqueHandle write_end;
};

bool open_pipe(Pipe& pipe, bool child_reads) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (::CreatePipe(&read_end, &write_end, &inheritable, 0) == 0) {
    return false;
  }
  pipe.read_end = UniqueHandle(read_end);
  pipe.write_end = UniqueHandle(write_end);
  HANDLE suite_end = child_reads ? write_end : read_end;
  return ::SetHandleInformation(suite_end, HANDLE_FLAG_INHERIT, 0) != 0;
}

// The suite's end as a C runtime descriptor, which then owns the handle.
bool to_fd(UniqueHandle& handle, int flags, UniqueFd& fd) {
  const int number = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle.get()), flags);
  if (number < 0) {
    return false;
  }
  handle.release();
  fd.reset(number);
  return true;
}

UniqueHandle open_stream_file(const std::filesystem::path& path, bool output) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return UniqueHandle(::CreateFileW(path.c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inheritable, output ? CREATE_ALWAYS : OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

// One argument quoted so that the C runtime's parser gives it back unchanged:
// backslashes double only where a quote follows them.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// "NAME=VALUE" entries as a block of NUL-terminated entries ending in an
// empty one.
std::wstring environment_block(const std::vector<std::string>& envp) {
  std::wstring block;
  for (const std::string& entry : envp) {
    block.append(widen(entry)).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Exactly these handles are inherited: a child started at the same time on
// another thread must not keep this child's pipes open.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (::InitializeProcThreadAttributeList(list, 1, 0, &size) == 0) {
      return;
    }
    list_ = list;
    if (::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) == 0) {
      ::DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) {
      ::DeleteProcThreadAttributeList(list_);
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when the list could not be made (GetLastError says why).
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<std::byte> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job whose processes all end when its last handle closes.
UniqueHandle make_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) {
    return job;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits) == 0) {
    job.reset();
  }
  return job;
}

struct Started {
  UniqueHandle process;
  UniqueHandle job;
};

// Starts `argv` with `streams` (input, output, error) as its standard streams,
// in a job of its own that it joins before it runs, so that none of its
// descendants can escape the job.
std::variant<Started, StartError> start_child(const std::vector<std::string>& argv,
                                              const std::vector<std::string>& envp,
                                              const std::filesystem::path& working_directory,
                                              const std::array<HANDLE, 3>& streams) {
  std::wstring command_line;
  std::wstring environment;
  try {
    for (const std::string& arg : argv) {
      if (!command_line.empty()) {
        command_line += L' ';
      }
      append_quoted(command_line, widen(arg));
    }
    environment = environment_block(envp);
  } catch (const std::system_error& error) {
    return StartError{error.code(), "cannot prepare the child's command line and environment"};
  }

  UniqueHandle job = make_job();
  if (!job) {
    return last_error("cannot create the child's job object");
  }
  const InheritedHandles inherited({streams.begin(), streams.end()});
  if (inherited.get() == nullptr) {
    return last_error("cannot prepare the child's standard streams");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams[0];
  startup.StartupInfo.hStdOutput = streams[1];
  startup.StartupInfo.hStdError = streams[2];
  startup.lpAttributeList = inherited.get();

  // No application name: the system searches for the program as a shell
  // would, adding ".exe".
  PROCESS_INFORMATION info{};
  const auto create = [&] {
    return ::CreateProcessW(
               nullptr, command_line.data(), nullptr, nullptr, TRUE,
               CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
               environment.data(), working_directory.empty() ? nullptr : working_directory.c_str(),
               &startup.StartupInfo, &info) != 0;
  };
  // Wine, when many processes start at once, now and then fails a start with
  // ERROR_INTERNAL_ERROR before the child exists; that says nothing about the
  // child, so the start is tried once more.
  if (!create() && (::GetLastError() != ERROR_INTERNAL_ERROR || !create())) {
    return last_error("");
  }
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (::AssignProcessToJobObject(job.get(), process.get()) == 0) {
    StartError error = last_error("cannot put the child in its job object");
    ::TerminateProcess(process.get(), KILLED_EXIT_CODE);
    ::WaitForSingleObject(process.get(), INFINITE);
    return error;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    StartError error = last_error("cannot start the child's main thread");
    ::TerminateJobObject(job.get(), KILLED_EXIT_CODE);
    ::WaitForSingleObject(process.get(), INFINITE);
    return error;
  }
  return Started{std::move(process), std::move(job)};
}

ExitStatus exit_status_of(HANDLE process) {
  DWORD code = 0;
  if (::GetExitCodeProcess(process, &code) == 0) {
    harness::fail(
        "reading the child's exit code failed: " +
        os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  }
  return ExitStatus::exited(static_cast<int>(code));
}

// The exit status once a wait on `process` returned `result`, other than a timeout.
ExitStatus status_after_wait(HANDLE process, DWORD result) {
  if (result != WAIT_OBJECT_0) {
    harness::fail(
        "waiting for the child process failed: " +
        os_error_text(std::error_code(static_cast<int>(::GetLastError()), std::system_category())));
  }
  return exit_status_of(process);
}

}  // namespace

std::variant<ChildProcess, StartError> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& envp,
                                                           const ChildStart& how) {
  std::array<Pipe, 3> pipes;
  std::array<UniqueHandle, 3> files;
  std::array<HANDLE, 3> streams{};
  for (std::size_t index = 0; index < streams.size(); ++index) {
    const StreamSource& source = how.streams[index];
    const bool child_reads = index == 0;
    if (std::holds_alternative<StreamPipe>(source)) {
      if (!open_pipe(pipes[index], child_reads)) {
        return last_error("cannot create a pipe for the child");
      }
      streams[index] = child_reads ? pipes[index].read_end.get() : pipes[index].write_end.get();
    } else if (const auto* file = std::get_if<StreamFile>(&source)) {
      files[index] = open_stream_file(file->path, !child_reads);
      if (!files[index]) {
        return last_error("cannot open " + utf8_of(file->path) + " as the child's standard " +
                          (child_reads  ? "input"
                           : index == 1 ? "output"
                                        : "error"));
      }
      streams[index] = files[index].get();
    } else {
      // A descriptor of the C runtime is not a handle the child's runtime
      // would find again, and a closed standard handle is one the system may
      // replace; neither is worth pretending here.
      return StartError{std::make_error_code(std::errc::not_supported),
                        "an inherited descriptor or a closed standard stream for the child"};
    }
  }
  std::vector<std::string> command = how.wrapper;
  command.insert(command.end(), argv.begin(), argv.end());
  std::variant<Started, StartError> started =
      start_child(command, envp, how.working_directory, streams);
  if (StartError* error = std::get_if<StartError>(&started)) {
    return std::move(*error);
  }
  Started& child = std::get<Started>(started);
  ChildPipes ends;
  const bool held =
      (!pipes[0].write_end || to_fd(pipes[0].write_end, _O_WRONLY | _O_BINARY, ends.stdin_write)) &&
      (!pipes[1].read_end || to_fd(pipes[1].read_end, _O_RDONLY | _O_BINARY, ends.stdout_read)) &&
      (!pipes[2].read_end || to_fd(pipes[2].read_end, _O_RDONLY | _O_BINARY, ends.stderr_read));
  if (!held) {
    StartError error{std::error_code(errno, std::generic_category()),
                     "cannot hold the child's pipes as descriptors"};
    ::TerminateJobObject(child.job.get(), KILLED_EXIT_CODE);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    return error;
  }
  // The child's ends close here, so that the child alone holds them.
  return ChildProcess(child.process.release(), child.job.release(), std::move(ends));
}

ChildProcess::ChildProcess(void* process, void* job, ChildPipes pipes) noexcept
    : process_(process), job_(job), pipes_(std::move(pipes)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)),
      reaped_(std::exchange(other.reaped_, true)),
      pipes_(std::move(other.pipes_)) {}

ChildProcess::~ChildProcess() {
  if (!reaped_ && process_ != nullptr) {
    kill_group();
    ::WaitForSingleObject(process_, INFINITE);
  }
  // Closing the job ends whatever the child left running in it.
  for (void* handle : {process_, job_}) {
    if (handle != nullptr) {
      ::CloseHandle(handle);
    }
  }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (reaped_) {
    harness::fail("internal error: child was already reaped");
  }
  const DWORD result = ::WaitForSingleObject(process_, 0);
  if (result == WAIT_TIMEOUT) {
    return std::nullopt;
  }
  reaped_ = true;
  return status_after_wait(process_, result);
}

ExitStatus ChildProcess::wait() {
  if (reaped_) {
    harness::fail("internal error: child was already reaped");
  }
  const DWORD result = ::WaitForSingleObject(process_, INFINITE);
  reaped_ = true;
  return status_after_wait(process_, result);
}

void ChildProcess::kill_group() noexcept {
  if (!reaped_ && job_ != nullptr) {
    ::TerminateJobObject(job_, KILLED_EXIT_CODE);
  }
}

const char* signal_abbreviation(int) noexcept {
  return nullptr;
}

}  // namespace suite
