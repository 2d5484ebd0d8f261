// The built zem on Windows homes as Windows users have them: named in UNC and
// \\?\ form, at the root of a drive, with read-only files and files others
// hold in them, and with standard input from the null device, a file, or a
// pipe that cannot be peeked. Under Wine a UNC name reaches a directory through
// the prefix's dosdevices/unc/<server>/<share>; on Windows through the
// administrative share of the sandbox's drive, where the system offers it.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_command.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "pending_upgrade.hpp"
#include "sandbox.hpp"
#include "spool_readers.hpp"
#include "zem_command.hpp"
#include "zem_launch.hpp"
#include "zem_process.hpp"

namespace {

namespace fs = std::filesystem;

std::optional<std::wstring> environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768) {
    return std::nullopt;
  }
  return std::wstring(value, length);
}

std::string utf8(const std::wstring& wide) {
  const auto text = fs::path(wide).u8string();
  return std::string(text.begin(), text.end());
}

// A directory that the UNC name `unc` reaches as well, left when dropped.
struct UncHome {
  fs::path directory;  // as the tests see it
  std::wstring unc;    // \\server\share\...
  bool wine_share = false;

  ~UncHome() {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
};

std::optional<UncHome> unc_home(const fs::path& sandbox, const std::string& name) {
  UncHome home;
  if (const auto prefix = environment(L"WINEPREFIX")) {
    // Wine: Z: is the Unix root, and \\server\share is dosdevices/unc/...
    std::wstring share = L"Z:" + *prefix + L"/dosdevices/unc/vortest/share";
    for (wchar_t& c : share) {
      c = c == L'/' ? L'\\' : c;
    }
    std::error_code error;
    fs::create_directories(fs::path(share) / name, error);
    if (error) {
      return std::nullopt;
    }
    home.directory = fs::path(share) / name;
    home.unc = L"\\\\vortest\\share\\" + std::wstring(fs::path(name).wstring());
    return home;
  }
  // Windows: \\localhost\C$\..., where the administrative share is on.
  const std::wstring local = (sandbox / name).wstring();
  if (local.size() < 3 || local[1] != L':') {
    return std::nullopt;
  }
  fs::create_directory(sandbox / name);
  home.directory = sandbox / name;
  home.unc = L"\\\\localhost\\" + std::wstring(1, local[0]) + L"$" + local.substr(2);
  if (::GetFileAttributesW(home.unc.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  return home;
}

bool under_wine() {
  // Wine's own entry point, which only its ntdll exports.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Runs the tests' helper of the host's programs under Wine (zem_wine_link)
// with `arguments`, to its end.
suite::CliOutput run_wine_helper(const std::vector<std::string>& arguments,
                                 const fs::path& home = {}) {
  suite::CliCommand helper(suite::sibling_executable("zem_wine_link"));
  for (const std::string& argument : arguments) {
    helper.add_arg(argument);
  }
  if (!home.empty()) {
    suite::set_stop_hook_environment(helper, home);
  }
  helper.set_time_limit(std::chrono::seconds(90));
  return suite::run_or_fail(helper, "zem_wine_link");
}

// A drive letter whose root is `directory`, for as long as it lives: a
// definition of this logon session (as subst makes) on Windows; under Wine,
// which takes such definitions without acting on them, a link in the
// prefix's dosdevices.
struct DriveRoot {
  wchar_t letter = 0;
  fs::path target;

  DriveRoot(wchar_t letter_, fs::path target_) : letter(letter_), target(std::move(target_)) {}
  DriveRoot(DriveRoot&& other) noexcept
      : letter(std::exchange(other.letter, L'\0')), target(std::move(other.target)) {}
  DriveRoot& operator=(DriveRoot&&) = delete;

  std::string root() const { return utf8(std::wstring(1, letter) + L":\\"); }

  ~DriveRoot() {
    if (letter == 0) {
      return;
    }
    if (under_wine()) {
      (void)run_wine_helper({"undrive", utf8(std::wstring(1, letter))});
    } else {
      const std::wstring device{letter, L':'};
      ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, device.c_str(),
                         target.c_str());
    }
  }
};

// Nothing where Windows refuses a definition; under Wine a failure fails the
// test.
std::optional<DriveRoot> drive_root(const fs::path& directory) {
  const DWORD used = ::GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t candidate = L'Y'; candidate > L'D'; --candidate) {
    if ((used & (1u << (candidate - L'A'))) == 0) {
      letter = candidate;
      break;
    }
  }
  VOR_ASSERT_MSG(letter != 0 || !under_wine(), "no free drive letter under Wine");
  if (letter == 0) {
    return std::nullopt;
  }
  const std::wstring device{letter, L':'};
  if (under_wine()) {
    const auto made =
        run_wine_helper({"drive", utf8(std::wstring(1, letter)), utf8(directory.wstring())});
    VOR_ASSERT_EQ(made.status.code(), 0, "zem_wine_link drive: " + made.stderr_bytes);
  } else if (!::DefineDosDeviceW(0, device.c_str(), directory.c_str()) ||
             ::GetFileAttributesW((device + L"\\").c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  return DriveRoot(letter, directory);
}

// One upgrade delivered in `home` (laid out for one) through VOR_HOME=`named`.
void delivers_once(const fs::path& home, const std::string& named, const std::string& label) {
  suite::lay_out_pending_upgrade(home);
  const std::string input = R"({"session_id":"test-session","stop_hook_active":false})";
  for (int run = 0; run < 2; ++run) {
    const auto result = stress::run_zem_captured(home, {"hook-idle"}, input, {{"VOR_HOME", named}});
    VOR_ASSERT_EQ(result.status.code(), 0, label + ": " + result.stderr_bytes);
    VOR_ASSERT_EQ(result.stderr_bytes, std::string(), label);
  }
  VOR_ASSERT_EQ(suite::spool_count(home, stress::kPerch), std::int64_t{1}, label);
  VOR_ASSERT_EQ(stress::sentinel_version(home), std::optional<std::string>(stress::kNewVersion),
                label);
}

VOR_TEST("windows::unc_and_verbatim_homes_get_their_notice") {
  const suite::Sandbox sandbox;
  const std::string plain = utf8(sandbox.path().wstring());
  {
    const fs::path home = sandbox.path() / "verbatim";
    fs::create_directory(home);
    delivers_once(home, "\\\\?\\" + utf8(home.wstring()), "\\\\?\\ home");
  }
  {
    const fs::path home = sandbox.path() / "trailing";
    fs::create_directory(home);
    // The system drops a trailing period; so does zem, on a home that exists.
    delivers_once(home, utf8(home.wstring()) + ".", "home named with a trailing period");
  }
  for (const bool verbatim : {false, true}) {
    const std::string label = verbatim ? "\\\\?\\UNC\\ home" : "UNC home";
    const auto unc = unc_home(sandbox.path(), verbatim ? "unc-verbatim" : "unc");
    if (!unc) {
      harness::write_out("no share reaches the sandbox here; " + label + " not checked\n");
      continue;
    }
    const std::string named = verbatim ? "\\\\?\\UNC\\" + utf8(unc->unc.substr(2)) : utf8(unc->unc);
    delivers_once(unc->directory, named, label);
  }
}

VOR_TEST("windows::homes_at_a_drive_root_get_their_notice") {
  const suite::Sandbox sandbox;
  const auto drive = drive_root(sandbox.path());
  if (!drive) {
    harness::write_out("no free drive letter could be given to the sandbox; not checked\n");
    return;
  }
  // A home that is a root: no directory holds it.
  delivers_once(sandbox.path(), drive->root(), "home at " + drive->root());
  fs::remove(sandbox.path() / "last-seen-version.json");
  // A missing home directly under the root is created there, and delivers.
  const std::string beneath = drive->root() + "vor";
  const auto created = stress::run_zem_captured(sandbox.path() / "vor", {"version-remind", "1.0.0"},
                                                {}, {{"VOR_HOME", beneath}});
  VOR_ASSERT_EQ(created.status.code(), 0, created.stderr_bytes);
  VOR_ASSERT_MSG(fs::is_directory(sandbox.path() / "vor"), "the home is created under the root");
  delivers_once(sandbox.path() / "vor", beneath, "home at " + beneath);
}

VOR_TEST("windows::a_home_in_wsls_file_system_is_refused_in_one_line") {
  const auto prefix = environment(L"WINEPREFIX");
  if (!prefix) {
    harness::write_out("no WSL file server is assumed on Windows; not checked\n");
    return;
  }
  // Under Wine \\wsl.localhost\Debian is a directory of the prefix, as a
  // share (see unc_home).
  const suite::Sandbox sandbox;
  const std::wstring name = sandbox.path().filename().wstring();
  std::wstring share = L"Z:" + *prefix + L"/dosdevices/unc/wsl.localhost/Debian/" + name;
  for (wchar_t& c : share) {
    c = c == L'/' ? L'\\' : c;
  }
  fs::create_directories(share);
  const UncHome home{fs::path(share), L"\\\\wsl.localhost\\Debian\\" + name};
  suite::lay_out_pending_upgrade(home.directory);
  const std::string input = R"({"session_id":"test-session","stop_hook_active":false})";
  const auto run = stress::run_zem_captured(home.directory, {"hook-idle"}, input,
                                            {{"VOR_HOME", utf8(home.unc)}});
  VOR_ASSERT_EQ(run.status.code(), 0, run.stderr_bytes);
  VOR_ASSERT_MSG(stress::all_lines_are_diagnostics(run.stderr_bytes) &&
                     run.stderr_bytes.find("WSL's file system") != std::string::npos,
                 run.stderr_bytes);
  VOR_ASSERT_EQ(suite::spool_count(home.directory, stress::kPerch), std::int64_t{0});
  VOR_ASSERT_EQ(stress::sentinel_version(home.directory),
                std::optional<std::string>(stress::kOldVersion));
  const auto remind = stress::run_zem_captured(home.directory, {"version-remind", "1.0.0"}, {},
                                               {{"VOR_HOME", utf8(home.unc)}});
  VOR_ASSERT_EQ(remind.status.code(), 2, remind.stderr_bytes);
}

VOR_TEST("windows::input_from_a_pipe_that_cannot_be_peeked_is_read") {
  if (!under_wine()) {
    // Windows' own pipes can be peeked, and a socket as standard input is
    // no host's way; what rests on the documentation is in zem/README.md.
    harness::write_out("Unix pipes and sockets are Wine's; not checked on Windows\n");
    return;
  }
  // As `cat input | wine zem.exe hook-idle` gives it: a Unix pipe or socket,
  // which Wine shows as a pipe that cannot be peeked, written at once or a
  // moment later (within the 100 ms a Stop hook waits for the next piece).
  for (const char* mode : {"pipe", "socket"}) {
    for (const char* delay_ms : {"0", "50"}) {
      const std::string label = std::string(mode) + ", written after " + delay_ms + " ms";
      const suite::Sandbox home;
      suite::lay_out_pending_upgrade(home.path());
      stress::write_stop_hook_input(home.path());
      const fs::path zem = suite::zem_command().program();
      for (int run = 0; run < 2; ++run) {
        const auto fed = run_wine_helper(
            {"feed", mode, delay_ms, utf8(stress::stop_hook_input(home.path()).wstring()),
             utf8(zem.wstring()), "hook-idle"},
            home.path());
        VOR_ASSERT_EQ(fed.status.code(), 0, label + ": " + fed.stderr_bytes);
        VOR_ASSERT_EQ(fed.stderr_bytes, std::string(), label);
      }
      VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{1}, label);
      VOR_ASSERT_EQ(stress::sentinel_version(home.path()),
                    std::optional<std::string>(stress::kNewVersion), label);
    }
  }
}

VOR_TEST("windows::a_staged_record_held_without_delete_sharing_is_waited_for") {
  // A scanner that opens the staged record without delete sharing for a
  // moment: version-remind waits it out instead of failing.
  const suite::Sandbox home;
  const fs::path staged = home.path() / ".zem-staged-version.json";
  suite::write_file(staged, R"({"version":"1.10.10","from":"1.10.9","generation":")" +
                                std::string(32, '0') + R"(","perch":"test-zem"})");
  const HANDLE held = ::CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  VOR_ASSERT_MSG(held != INVALID_HANDLE_VALUE, "holding the staged record");
  std::thread release([held] {
    ::Sleep(500);
    ::CloseHandle(held);
  });
  const auto remind = stress::run_zem_captured(home.path(), {"version-remind", "1.10.9"});
  release.join();
  VOR_ASSERT_EQ(remind.status.code(), 0, remind.stderr_bytes);
  VOR_ASSERT_MSG(!fs::exists(staged), "the record is gone");
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()), std::optional<std::string>("1.10.9"));
}

VOR_TEST("windows::read_only_files_in_the_home_neither_stall_nor_stop_a_run") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  const auto read_only = [](const fs::path& path) {
    VOR_ASSERT_MSG(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0, path.string());
  };
  // A lock file and a sentinel left read-only (by a sync tool, a copy from
  // read-only media), and a staged record of another transition.
  suite::write_file(home.path() / ".zem-version.lock", "");
  read_only(home.path() / ".zem-version.lock");
  read_only(home.path() / "last-seen-version.json");
  suite::write_file(home.path() / ".zem-staged-version.json",
                    R"({"version":"9.9.9","from":"9.9.8","generation":")" + std::string(32, '0') +
                        R"(","perch":"test-zem"})");
  read_only(home.path() / ".zem-staged-version.json");
  const std::string input = R"({"session_id":"test-session","stop_hook_active":false})";
  const auto run = stress::run_zem_captured(home.path(), {"hook-idle"}, input);
  VOR_ASSERT_EQ(run.status.code(), 0, run.stderr_bytes);
  VOR_ASSERT_EQ(run.stderr_bytes, std::string());
  VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{1});
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()),
                std::optional<std::string>(stress::kNewVersion));

  // version-remind discards a read-only staged record and replaces a
  // read-only sentinel.
  suite::write_file(home.path() / ".zem-staged-version.json",
                    R"({"version":"1.10.10","from":"1.10.9","generation":")" +
                        std::string(32, '0') + R"(","perch":"test-zem"})");
  read_only(home.path() / ".zem-staged-version.json");
  read_only(home.path() / "last-seen-version.json");
  const auto remind = stress::run_zem_captured(home.path(), {"version-remind", "1.10.9"});
  VOR_ASSERT_EQ(remind.status.code(), 0, remind.stderr_bytes);
  VOR_ASSERT_MSG(!fs::exists(home.path() / ".zem-staged-version.json"), "the record is gone");
  VOR_ASSERT_EQ(stress::sentinel_version(home.path()), std::optional<std::string>("1.10.9"));
}

VOR_TEST("windows::standard_input_from_the_null_device_or_a_file") {
  const suite::Sandbox home;
  suite::lay_out_pending_upgrade(home.path());
  stress::write_stop_hook_input(home.path());
  // The null device is no Stop hook's input: read as empty, one diagnostic,
  // nothing done.
  const suite::Sandbox outputs;
  suite::ZemLaunch from_null;
  from_null.args = {"hook-idle"};
  from_null.home = home.path();
  from_null.streams = suite::ChildProcess::streams_of(
      {suite::null_device(), suite::null_device(), outputs.path() / "stderr"});
  VOR_ASSERT_EQ(suite::run_zem_within(from_null, std::chrono::seconds(30)).code(), 0);
  const std::string said = suite::read_whole_file(outputs.path() / "stderr").value_or("");
  VOR_ASSERT_MSG(said.find("not UTF-8 JSON") != std::string::npos, said);
  VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{0});
  // A file is read to its end.
  suite::ZemLaunch from_file = from_null;
  from_file.streams[0] = suite::StreamFile{stress::stop_hook_input(home.path())};
  VOR_ASSERT_EQ(suite::run_zem_within(from_file, std::chrono::seconds(30)).code(), 0);
  VOR_ASSERT_EQ(suite::spool_count(home.path(), stress::kPerch), std::int64_t{1});
}

}  // namespace
