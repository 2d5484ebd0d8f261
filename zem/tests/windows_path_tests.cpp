// The Windows path and command-line rules, on every system: they are pure, so
// a Linux build catches a mistake in them as well as Windows does. On
// Windows (and Wine) the normal forms are also checked against the system's
// own GetFullPathNameW.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/platform/windows_command_line.hpp"
#include "zem/platform/windows_path.hpp"

namespace {

namespace platform = zem::platform;
using Form = platform::WindowsPathForm;

struct PathCase {
  const char* path;
  Form form;
  const char* verbatim;  // nullptr: no \\?\ form (not absolute)
};

const PathCase kPaths[] = {
    {"", Form::Empty, nullptr},
    {"vor", Form::Relative, nullptr},
    {".vor\\x", Form::Relative, nullptr},
    {"/c/Users/bob", Form::RootRelative, nullptr},
    {"\\Users\\bob", Form::RootRelative, nullptr},
    {"C:Users", Form::DriveRelative, nullptr},
    {"C:", Form::DriveRelative, nullptr},
    {"C:\\Users\\bob", Form::DriveAbsolute, "\\\\?\\C:\\Users\\bob"},
    {"c:/Users//bob/", Form::DriveAbsolute, "\\\\?\\c:\\Users\\bob"},
    {"C:\\", Form::DriveAbsolute, "\\\\?\\C:\\"},
    {"C:\\a\\.\\b\\..\\c", Form::DriveAbsolute, "\\\\?\\C:\\a\\c"},
    {"C:\\..\\..\\a", Form::DriveAbsolute, "\\\\?\\C:\\a"},
    // Periods and spaces the system trims: all from the end of the last
    // component, one period from any other.
    {"C:\\x\\home.", Form::DriveAbsolute, "\\\\?\\C:\\x\\home"},
    {"C:\\x\\home. .", Form::DriveAbsolute, "\\\\?\\C:\\x\\home"},
    {"C:\\x.\\home", Form::DriveAbsolute, "\\\\?\\C:\\x\\home"},
    {"C:\\x \\home ", Form::DriveAbsolute, "\\\\?\\C:\\x \\home"},
    {"C:\\x\\home.\\", Form::DriveAbsolute, "\\\\?\\C:\\x\\home"},
    {"C:\\x\\...", Form::DriveAbsolute, "\\\\?\\C:\\x"},
    {"\\\\server\\share\\vor", Form::Unc, "\\\\?\\UNC\\server\\share\\vor"},
    {"//server/share/a/../vor", Form::Unc, "\\\\?\\UNC\\server\\share\\vor"},
    {"\\\\server\\share\\..\\..\\vor", Form::Unc, "\\\\?\\UNC\\server\\share\\vor"},
    {"\\\\server\\share", Form::Unc, "\\\\?\\UNC\\server\\share\\"},
    {"\\\\wsl.localhost\\Debian\\home\\bob", Form::Unc,
     "\\\\?\\UNC\\wsl.localhost\\Debian\\home\\bob"},
    {"\\\\server", Form::Unc, nullptr},
    {"\\\\server\\", Form::Unc, nullptr},
    // Verbatim: as written, "." and trailing periods included.
    {"\\\\?\\C:\\Users\\bob.", Form::Verbatim, "\\\\?\\C:\\Users\\bob."},
    {"\\\\?\\Volume{0d1e}\\vor", Form::Verbatim, "\\\\?\\Volume{0d1e}\\vor"},
    {"\\\\?\\UNC\\server\\share\\vor", Form::VerbatimUnc, "\\\\?\\UNC\\server\\share\\vor"},
    {"\\\\?\\unc\\server\\share", Form::VerbatimUnc, "\\\\?\\unc\\server\\share"},
    {"\\\\.\\NUL", Form::Device, nullptr},
    {"\\\\.\\pipe\\x", Form::Device, nullptr},
    {"//?/C:/a", Form::Device, nullptr},
    {"\\??\\C:\\a", Form::Device, nullptr},
    {"\\\\.", Form::Device, nullptr},
};

VOR_TEST("windows_path::tests::forms_and_verbatim_forms_table") {
  for (const PathCase& c : kPaths) {
    VOR_ASSERT_MSG(platform::classify_windows_path(std::string_view(c.path)) == c.form, c.path);
    const auto verbatim = platform::windows_verbatim_path(std::string_view(c.path));
    VOR_ASSERT_EQ(verbatim.has_value(), c.verbatim != nullptr, c.path);
    if (verbatim) {
      VOR_ASSERT_EQ(*verbatim, std::string(c.verbatim), c.path);
      // Idempotent, and the wide form agrees.
      VOR_ASSERT_EQ(platform::windows_verbatim_path(std::string_view(*verbatim)).value_or(""),
                    *verbatim, c.path);
      const std::wstring wide(verbatim->begin(), verbatim->end());
      const std::wstring wide_path(c.path, c.path + std::string_view(c.path).size());
      VOR_ASSERT_MSG(platform::windows_verbatim_path(std::wstring_view(wide_path)) == wide, c.path);
    }
  }
}

VOR_TEST("windows_path::tests::messages_show_the_form_people_know") {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Users\\bob\\.vor", "C:\\Users\\bob\\.vor"},
      {"\\\\?\\UNC\\server\\share\\vor", "\\\\server\\share\\vor"},
      {"\\\\?\\Volume{0d1e}\\vor", "\\\\?\\Volume{0d1e}\\vor"},
      {"C:\\plain", "C:\\plain"},
      {"/home/bob/.vor", "/home/bob/.vor"},
  };
  for (const auto& [path, shown] : cases) {
    VOR_ASSERT_EQ(platform::windows_display_path(std::string_view(path)), std::string(shown), path);
  }
}

// Every root form, and what lies directly beneath one: a drive's root, a
// share's, a volume's by GUID or device name. A root has no parent; the
// parent of an entry at the root is the root's directory, separator and all
// (\\?\C: would open the volume, \\?\UNC\s\h the share, not its directory).
VOR_TEST("windows_path::tests::parent_of_every_root_form_table") {
  struct SplitCase {
    const char* path;
    const char* parent;  // nullptr: a root, or not verbatim
    const char* name;
  };
  const SplitCase cases[] = {
      {"\\\\?\\C:\\Users\\bob\\.vor", "\\\\?\\C:\\Users\\bob", ".vor"},
      {"\\\\?\\C:\\vor", "\\\\?\\C:\\", "vor"},
      {"\\\\?\\C:\\vor\\", "\\\\?\\C:\\", "vor"},
      {"\\\\?\\E:\\", nullptr, nullptr},
      {"\\\\?\\E:", nullptr, nullptr},
      {"\\\\?\\UNC\\nas\\home\\vor", "\\\\?\\UNC\\nas\\home\\", "vor"},
      {"\\\\?\\UNC\\nas\\home\\bob\\.vor", "\\\\?\\UNC\\nas\\home\\bob", ".vor"},
      {"\\\\?\\UNC\\nas\\home\\", nullptr, nullptr},
      {"\\\\?\\UNC\\nas\\home", nullptr, nullptr},
      {"\\\\?\\UNC\\nas", nullptr, nullptr},
      {"\\\\?\\Volume{0d1e}\\vor", "\\\\?\\Volume{0d1e}\\", "vor"},
      {"\\\\?\\Volume{0d1e}\\", nullptr, nullptr},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\vor",
       "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\", "vor"},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3", nullptr, nullptr},
      {"\\\\?\\", nullptr, nullptr},
      {"C:\\vor", nullptr, nullptr},
      {"\\\\nas\\home\\vor", nullptr, nullptr},
  };
  for (const SplitCase& c : cases) {
    const auto split = platform::split_windows_path(std::string_view(c.path));
    VOR_ASSERT_EQ(split.has_value(), c.parent != nullptr, c.path);
    if (split) {
      VOR_ASSERT_EQ(split->parent, std::string(c.parent), c.path);
      VOR_ASSERT_EQ(split->name, std::string(c.name), c.path);
    }
    const std::wstring wide(c.path, c.path + std::string_view(c.path).size());
    VOR_ASSERT_EQ(platform::split_windows_path(std::wstring_view(wide)).has_value(),
                  c.parent != nullptr, c.path);
  }
}

#if defined(_WIN32)
// The system's own normalization agrees with ours on every absolute case
// that is not verbatim already (which the system would not touch).
VOR_TEST("windows_path::tests::normal_forms_agree_with_the_system") {
  for (const PathCase& c : kPaths) {
    if (c.verbatim == nullptr || c.form == Form::Verbatim || c.form == Form::VerbatimUnc) {
      continue;
    }
    const std::wstring wide(c.path, c.path + std::string_view(c.path).size());
    wchar_t full[1024];
    const DWORD length = ::GetFullPathNameW(wide.c_str(), 1024, full, nullptr);
    VOR_ASSERT_MSG(length > 0 && length < 1024, c.path);
    std::wstring system(full, length);
    // The system keeps a separator that ends the path; \\?\ forms need none.
    const auto ours = platform::windows_verbatim_path(std::wstring_view(system));
    const auto expected = platform::windows_verbatim_path(std::wstring_view(wide));
    VOR_ASSERT_MSG(ours == expected, c.path);
  }
}
#endif

VOR_TEST("windows_command_line::tests::split_table") {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"zem.exe hook-idle", {"zem.exe", "hook-idle"}},
      {"\"C:\\Program Files\\vor\\zem.exe\" version-remind 1.0.0",
       {"C:\\Program Files\\vor\\zem.exe", "version-remind", "1.0.0"}},
      {"C:\\a\\zem.exe", {"C:\\a\\zem.exe"}},
      {"\"C:\\a b\\\"x", {"C:\\a b\\", "x"}},  // no escape in the program name
      {"zem  \t a\t\"b c\"  d", {"zem", "a", "b c", "d"}},
      {"zem a\\\\b", {"zem", "a\\\\b"}},
      {"zem a\\\"b", {"zem", "a\"b"}},
      {"zem a\\\\\"b c\"", {"zem", "a\\b c"}},
      {"zem a\\\\\\\"b", {"zem", "a\\\"b"}},
      {"zem \"\"", {"zem", ""}},
      {"zem \"a\"\"b\"", {"zem", "a\"b"}},
      {"zem \"unterminated arg", {"zem", "unterminated arg"}},
      {"zem trailing ", {"zem", "trailing"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    VOR_ASSERT_MSG(platform::split_windows_command_line(std::string_view(c.line)) == c.arguments,
                   c.line);
  }
}

}  // namespace
