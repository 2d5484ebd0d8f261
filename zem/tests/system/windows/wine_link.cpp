// The tests' door to the host's own programs under Wine:
//   zem_wine_link make TARGET LINK   makes LINK a symbolic link to TARGET
//   zem_wine_link remove LINK        removes LINK (the link, never its target)
// with Windows paths; exit 0 once done, 1 when it could not be done, 2 for a
// wrong command line;
//   zem_wine_link drive LETTER TARGET   makes LETTER: a drive whose root is TARGET
//   zem_wine_link undrive LETTER        takes the drive away again
// (a link in the prefix's dosdevices, where Wine keeps its drives); and
//   zem_wine_link feed pipe|socket DELAY_MS INPUT PROGRAM [ARG...]
// runs the Windows PROGRAM under Wine with the bytes of the file INPUT on a
// Unix pipe or socket as its standard input, written DELAY_MS after it
// starts (as `cat INPUT | wine PROGRAM` would), its standard error copied to
// this one's, and exits with its status (125 when it could not be run). The
// variables VOR_*, CLAUDE_*, ZEM_*, HOME and USERPROFILE are passed on as
// this process has them.
//
// Wine 8 answers CreateSymbolicLinkW with success and makes nothing, so the
// link is a Unix one, made by the host's ln (and removed by its rm: Wine's
// RemoveDirectoryW removes what a Unix link leads to). A Windows program that
// starts a Unix one under Wine gets no process back (its id is 0, its thread
// handle is whatever lay on Wine's stack), and the tests saw files that
// their other threads held fail with invalid handles while links were made
// in-process. So it is done here, in a process of its own that ends at once.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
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
// in UTF-8), then waits up to `patience_ms` until `path` is `wanted_present`: Wine
// gives nothing to wait on, so the wait is for the program's effect.
bool run_host_program(const char* program, const std::vector<std::string>& arguments,
                      const wchar_t* path, bool wanted_present, int patience_ms = 10'000) {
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
  for (int waited_ms = 0; waited_ms < patience_ms; waited_ms += 10) {
    if (present(path) == wanted_present) {
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

std::string narrow(std::wstring_view wide) {
  const int size = static_cast<int>(wide.size());
  const int count =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

// The host's side of `feed`: the pipe or socket, the delayed write, and the
// status left in RESULT.status once the program has ended.
constexpr std::string_view kFeedScript = R"perl(
use strict;
use Socket;
my ($mode, $delay_ms, $input, $result, $loader, @command) = @ARGV;
$SIG{PIPE} = 'IGNORE';
for my $name (keys %ENV) { delete $ENV{$name} if $name =~ /^(VOR_|CLAUDE_|ZEM_)/ }
open(my $env, '<:raw', "$result.env") or die "$result.env: $!";
while (my $line = <$env>) { chomp $line; my ($n, $v) = split /=/, $line, 2; $ENV{$n} = $v }
open(my $in, '<:raw', $input) or die "$input: $!";
my $bytes = do { local $/; <$in> };
my ($reader, $writer);
if ($mode eq 'socket') {
  socketpair($reader, $writer, AF_UNIX, SOCK_STREAM, PF_UNSPEC) or die "socketpair: $!";
} else {
  pipe($reader, $writer) or die "pipe: $!";
}
my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  close $writer;
  open(STDIN, '<&', $reader) or die "stdin: $!";
  open(STDOUT, '>', '/dev/null');
  open(STDERR, '>', "$result.stderr");
  exec($loader, @command) or exit 125;
}
close $reader;
select(undef, undef, undef, $delay_ms / 1000);
binmode $writer;
print $writer $bytes;
close $writer;
waitpid($pid, 0);
open(my $out, '>', "$result.status.part") or die;
print $out ($? & 127 ? 125 : $? >> 8);
close $out;
rename("$result.status.part", "$result.status") or die;
)perl";

bool write_file(const std::wstring& path, std::string_view bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool done =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
      written == bytes.size();
  ::CloseHandle(file);
  return done;
}

std::string read_file(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    bytes.append(chunk, got);
  }
  ::CloseHandle(file);
  return bytes;
}

// The variables a run of zem is given, as NAME=VALUE lines.
std::string passed_environment() {
  std::string lines;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* at = block; *at != L'\0'; at += std::wcslen(at) + 1) {
    const std::wstring_view entry(at);
    const std::wstring_view name = entry.substr(0, entry.find(L'='));
    if (name.starts_with(L"VOR_") || name.starts_with(L"CLAUDE_") || name.starts_with(L"ZEM_") ||
        name == L"HOME" || name == L"USERPROFILE") {
      lines += narrow(entry) + "\n";
    }
  }
  ::FreeEnvironmentStringsW(block);
  return lines;
}

int feed(const std::vector<std::wstring>& arguments) {
  const std::wstring& mode = arguments[2];
  const std::wstring& input = arguments[4];
  const std::wstring result = input + L".feed";
  const std::wstring status = result + L".status";
  ::DeleteFileW(status.c_str());
  wchar_t loader[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"WINELOADER", loader, MAX_PATH);
  if ((mode != L"pipe" && mode != L"socket") || length == 0 || length >= MAX_PATH ||
      !write_file(result + L".pl", kFeedScript) ||
      !write_file(result + L".env", passed_environment())) {
    return 125;
  }
  std::vector<std::string> perl = {unix_name((result + L".pl").c_str()),
                                   narrow(mode),
                                   narrow(arguments[3]),
                                   unix_name(input.c_str()),
                                   unix_name(result.c_str()),
                                   narrow(std::wstring_view(loader, length)),
                                   unix_name(arguments[5].c_str())};
  for (std::size_t i = 6; i < arguments.size(); ++i) {
    perl.push_back(narrow(arguments[i]));
  }
  if (!run_host_program("/usr/bin/perl", perl, status.c_str(), true, 60'000)) {
    return 125;
  }
  const std::string errors = read_file(result + L".stderr");
  std::fwrite(errors.data(), 1, errors.size(), stderr);
  return std::stoi("0" + read_file(status));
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
  } else if ((argc == 4 && arguments[1] == L"drive") || (argc == 3 && arguments[1] == L"undrive")) {
    wchar_t prefix[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    const std::wstring root = arguments[2] + L":\\";
    if (length == 0 || length >= MAX_PATH || arguments[2].size() != 1) {
      return 1;
    }
    // The prefix is a Unix name already; the link's name (lower case, as
    // Wine looks for it) holds a colon, which no Windows name may.
    const std::string link = narrow(std::wstring_view(prefix, length)) + "/dosdevices/" +
                             static_cast<char>(std::tolower(narrow(arguments[2])[0])) + ":";
    if (arguments[1] == L"drive") {
      const std::string target = unix_name(argv[3]);
      done = !target.empty() &&
             run_host_program("/bin/ln", {"-sfn", "--", target, link}, root.c_str(), true);
    } else {
      done = run_host_program("/bin/rm", {"-f", "--", link}, root.c_str(), false);
    }
  } else if (argc >= 6 && arguments[1] == L"feed") {
    return feed(arguments);
  } else {
    std::fputs(
        "usage: zem_wine_link make TARGET LINK | remove LINK | drive LETTER TARGET"
        " | undrive LETTER"
        " | feed pipe|socket DELAY_MS INPUT PROGRAM [ARG...]\n",
        stderr);
    return 2;
  }
  return done ? 0 : 1;
}
