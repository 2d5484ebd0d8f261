// Windows makes links with CreateSymbolicLinkW (which needs the developer
// mode, or an administrator). Under Wine, which makes none that way, the
// link is a Unix one, made by zem_wine_link (wine_link.cpp): Wine shows a
// Unix link to Windows programs much as Windows shows its own (see the
// platform layer's windows/win32.hpp).
#include "test_link.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "host_system.hpp"

namespace zem_test {

namespace {

// For messages: the path as UTF-8, whatever the ANSI code page.
std::string text(const std::filesystem::path& path) {
  const auto utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

bool under_wine() {
  // Wine's own entry point, which only its ntdll exports.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool present(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs zem_wine_link with `arguments` and waits for it, up to 20 s; true when
// it did what it was asked.
bool run_wine_link(const std::vector<std::filesystem::path>& arguments) {
  const std::filesystem::path helper = suite::sibling_executable("zem_wine_link");
  std::wstring command_line = L"\"" + helper.wstring() + L"\"";
  for (const std::filesystem::path& argument : arguments) {
    // Paths hold no quote; none here ends with a backslash.
    command_line += L" \"" + argument.wstring() + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(helper.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  DWORD code = 1;
  const bool ended = ::WaitForSingleObject(process.hProcess, 20'000) == WAIT_OBJECT_0;
  if (!ended) {
    ::TerminateProcess(process.hProcess, 1);
  }
  const bool done = ended && ::GetExitCodeProcess(process.hProcess, &code) != 0 && code == 0;
  ::CloseHandle(process.hProcess);
  return done;
}

}  // namespace

bool links_can_be_made() {
  static const bool can = [] {
    if (under_wine()) {
      return true;  // made by zem_wine_link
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
    if (!run_wine_link({"make", target, link_})) {
      harness::fail("zem_wine_link could not link " + text(link_) + " to " + text(target), where);
    }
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
  // Removed by name, never through the link.
  if (under_wine()) {
    try {
      run_wine_link({"remove", link_});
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
