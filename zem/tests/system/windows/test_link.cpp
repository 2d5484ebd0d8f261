// Windows makes links with CreateSymbolicLinkW (which needs the developer
// mode, or an administrator). Wine 8 answers it with success and makes
// nothing, so under Wine the link is a Unix one, made by the host's ln:
// Wine starts a Unix program as it starts a Windows one, and shows a Unix
// link to Windows programs much as Windows shows its own (see the platform
// layer's windows/win32.hpp).
#include "test_link.hpp"

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "harness/assert.hpp"
#include "harness/output.hpp"

namespace zem_test {

namespace {

std::wstring widen(std::string_view utf8) {
  const int size = static_cast<int>(utf8.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

// For messages: the path as UTF-8, whatever the ANSI code page.
std::string text(const std::filesystem::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

// Wine's own entry points, exported by its ntdll and kernel32 only.
FARPROC wine_entry(const wchar_t* module, const char* name) {
  return ::GetProcAddress(::GetModuleHandleW(module), name);
}

bool under_wine() {
  return wine_entry(L"ntdll.dll", "wine_get_version") != nullptr;
}

template <typename Function>
Function wine_function(const wchar_t* module, const char* name) {
  const FARPROC entry = wine_entry(module, name);
  VOR_ASSERT_MSG(entry != nullptr, std::string("Wine without ") + name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(entry));
}

std::string unix_name(const std::filesystem::path& path) {
  using UnixName = char*(__cdecl*)(const wchar_t*);
  char* name = wine_function<UnixName>(L"kernel32.dll", "wine_get_unix_file_name")(path.c_str());
  VOR_ASSERT_MSG(name != nullptr, "no Unix name for " + text(path));
  std::string text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

std::wstring windows_name(const char* unix_path) {
  using DosName = wchar_t*(__cdecl*)(const char*);
  wchar_t* name = wine_function<DosName>(L"kernel32.dll", "wine_get_dos_file_name")(unix_path);
  VOR_ASSERT_MSG(name != nullptr, std::string("no Windows name for ") + unix_path);
  std::wstring text(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return text;
}

bool present(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the host's `program` with `arguments`, then waits up to 10 s until
// `path` is `wanted_present`. Wine gives a Unix program a handle that says
// nothing of its end, so the wait is for its effect.
bool run_host_program(const char* program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& path, bool wanted_present) {
  const std::wstring executable = windows_name(program);
  std::wstring command_line = L"\"" + executable + L"\"";
  for (const std::string& argument : arguments) {
    // Wine's Unix names are UTF-8.
    command_line += L" \"" + widen(argument) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 10) {
    if (present(path) == wanted_present) {
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

}  // namespace

bool links_can_be_made() {
  static const bool can = [] {
    if (under_wine()) {
      return true;  // made by the host's ln
    }
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
    const std::filesystem::path probe =
        std::filesystem::path(std::wstring(directory, length)) /
        (L"zem-link-probe-" + std::to_wstring(::GetCurrentProcessId()));
    if (::CreateSymbolicLinkW(probe.c_str(), L"target",
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      ::DeleteFileW(probe.c_str());
      return true;
    }
    return ::GetLastError() != ERROR_PRIVILEGE_NOT_HELD;
  }();
  if (!can) {
    harness::write_out("making links needs developer mode or a privilege here; skipped\n");
  }
  return can;
}

TestLink::TestLink(const std::filesystem::path& target, std::filesystem::path link,
                   harness::SourceLocation where)
    : link_(std::move(link)) {
  if (under_wine()) {
    run_host_program("/bin/ln", {"-s", "--", unix_name(target), unix_name(link_)}, link_, true);
  } else {
    const DWORD kind =
        std::filesystem::is_directory(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : DWORD{0};
    ::CreateSymbolicLinkW(link_.c_str(), target.c_str(),
                          kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  if (!present(link_)) {
    harness::fail("cannot link " + text(link_) + " to " + text(target), where);
  }
}

TestLink::~TestLink() {
  // Removed by name, never through the link: Wine's RemoveDirectoryW removes
  // the directory a Unix link leads to.
  if (under_wine()) {
    try {
      run_host_program("/bin/rm", {"-f", "--", unix_name(link_)}, link_, false);
    } catch (...) {
      // Left in the sandbox, which goes next.
    }
    return;
  }
  if (!::RemoveDirectoryW(link_.c_str())) {
    ::DeleteFileW(link_.c_str());
  }
}

}  // namespace zem_test
