// The tests' maker of links under Wine:
//   zem_wine_link make TARGET LINK   makes LINK a symbolic link to TARGET
//   zem_wine_link remove LINK        removes LINK (the link, never its target)
// with Windows paths; exit 0 once done, 1 when it could not be done, 2 for a
// wrong command line.
//
// Wine 8 answers CreateSymbolicLinkW with success and makes nothing, so the
// link is a Unix one, made by the host's ln (and removed by its rm: Wine's
// RemoveDirectoryW removes what a Unix link leads to). A Windows program that
// starts a Unix one under Wine gets no process back (its id is 0, its thread
// handle is whatever lay on Wine's stack), and the tests saw files that
// their other threads held fail with invalid handles while links were made
// in-process. So it is done here, in a process of its own that ends at once.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Calls Wine's kernel32 export `name`, which converts a name between Unix and
// Windows form and returns it on the process heap; "" where Wine gives none.
template <typename To, typename From>
std::basic_string<To> wine_name(const char* name, const From* from) {
  using Convert = To*(__cdecl*)(const From*);
  const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
  To* converted = convert != nullptr ? convert(from) : nullptr;
  if (converted == nullptr) {
    return {};
  }
  std::basic_string<To> text(converted);
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return text;
}

std::string unix_name(const wchar_t* path) {
  return wine_name<char>("wine_get_unix_file_name", path);
}

std::wstring windows_name(const char* unix_path) {
  return wine_name<wchar_t>("wine_get_dos_file_name", unix_path);
}

std::wstring widen(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  const int count = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

bool present(const wchar_t* path) {
  return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Runs the host's `program` with `arguments` (Unix names, which Wine keeps
// in UTF-8), then waits up to 10 s until `path` is `wanted_present`: Wine
// gives nothing to wait on, so the wait is for the program's effect.
bool run_host_program(const char* program, const std::vector<std::string>& arguments,
                      const wchar_t* path, bool wanted_present) {
  const std::wstring executable = windows_name(program);
  if (executable.empty()) {
    return false;
  }
  std::wstring command_line = L"\"" + executable + L"\"";
  for (const std::string& argument : arguments) {
    command_line += L" \"" + widen(argument) + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &process)) {
    return false;
  }
  for (int waited_ms = 0; waited_ms < 10'000; waited_ms += 10) {
    if (present(path) == wanted_present) {
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> arguments(argv, argv + argc);
  bool done = false;
  if (argc == 4 && arguments[1] == L"make") {
    const std::string target = unix_name(argv[2]);
    const std::string link = unix_name(argv[3]);
    done = !target.empty() && !link.empty() &&
           run_host_program("/bin/ln", {"-s", "--", target, link}, argv[3], true);
  } else if (argc == 3 && arguments[1] == L"remove") {
    const std::string link = unix_name(argv[2]);
    done = !link.empty() && run_host_program("/bin/rm", {"-f", "--", link}, argv[2], false);
  } else {
    std::fputs("usage: zem_wine_link make TARGET LINK | remove LINK\n", stderr);
    return 2;
  }
  return done ? 0 : 1;
}
