/*
 * Runs tables of settings through the functions that settle the current version and the home
 * directory, then checks how control characters are escaped. A row gives either the result or a
 * refusal, which must arrive as zem::Error with a message holding certain words. Resolving a home
 * works on real directories and links in a sandbox. Choosing one works on text alone and is told
 * which system to assume, so the Windows rows run on every system.
 */
#include <filesystem>
#include <optional>
#include <string>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_link.hpp"
#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"
#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace {

VOR_TEST("environment::tests::version_override_table") {
  // The row without an override expects whatever version was compiled in, so a new release needs
  // no change here.
  const std::string compiled(zem::compiled_version());
  struct Case {
    std::optional<std::string_view> override_text;
    std::string expected;
    bool refused;
  };
  const Case cases[] = {
      {std::nullopt, compiled, false},
      {"1.10.10", "1.10.10", false},
      {"2.0.0-rc.1+b", "2.0.0-rc.1+b", false},
      {"banana", "", true},
      {"1.10", "", true},
      {" 1.10.10", "", true},
  };
  for (const Case& c : cases) {
    // Stays empty when the call throws, so the one comparison after the try catches both mistakes:
    // a refusal that was not expected and a result where a refusal was.
    std::optional<std::string> got;
    try {
      got = zem::resolve_current_version(c.override_text).to_string();
    } catch (const zem::Error& error) {
      VOR_ASSERT_MSG(std::string(error.what()).find("nothing done") != std::string::npos,
                     error.what());
    }
    // An override that is not SemVer is refused, never replaced by the
    // compiled version: neither is the version that was meant.
    VOR_ASSERT_EQ(got.has_value(), !c.refused, c.expected);
    // Refused rows stop here; their empty expected text is never compared with a version.
    if (got) {
      VOR_ASSERT_EQ(*got, c.expected);
    }
  }
}

VOR_TEST("environment::tests::home_resolution_table") {
  if (!zem_test::links_can_be_made()) {
    return;
  }
  const suite::Sandbox sandbox;
  const std::filesystem::path real = sandbox.path() / "real";
  std::filesystem::create_directory(real);
  // The links have to outlive the loop, since the rows reach the directories through them. Being
  // declared after the sandbox, they are also destroyed before it.
  const zem_test::TestLink link(real, sandbox.path() / "link");
  std::filesystem::create_directory(sandbox.path() / "parent");
  const zem_test::TestLink parent_link(sandbox.path() / "parent", sandbox.path() / "plink");
  // The sandbox's own path may lead through a link, as temporary directories do on some systems.
  // Expected paths start from the canonical form, or they would differ from the resolved ones for
  // that reason alone.
  const std::filesystem::path canonical_sandbox = std::filesystem::canonical(sandbox.path());
  struct Case {
    const char* name;
    std::filesystem::path configured;
    std::optional<std::filesystem::path> resolved;  // nothing: refused
  };
  // The home itself may be missing, but its parent may not: plink/.vor resolves to parent/.vor
  // although no .vor exists, while typo/x is refused because typo does not exist. Relative paths
  // are refused even where they name a real directory, as "." does.
  const Case cases[] = {
      {"existing home", real, canonical_sandbox / "real"},
      {"home through a link", sandbox.path() / "link", canonical_sandbox / "real"},
      {"missing home under a linked parent", sandbox.path() / "plink" / ".vor",
       canonical_sandbox / "parent" / ".vor"},
      {"trailing slash", sandbox.path() / "plink" / "new/", canonical_sandbox / "parent" / "new"},
      {"relative", "relative/home", std::nullopt},
      {"dot", ".", std::nullopt},
      {"missing parent", sandbox.path() / "typo" / "x", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::filesystem::path> got;
    try {
      got = zem::resolve_home(c.configured, "VOR_HOME");
    } catch (const zem::Error& error) {
      // The second argument of resolve_home is the name of the setting, and a refusal must repeat
      // it so that the user knows which one to correct.
      VOR_ASSERT_MSG(std::string(error.what()).find("VOR_HOME") != std::string::npos, error.what());
    }
    VOR_ASSERT_EQ(got.has_value(), c.resolved.has_value(), c.name);
    if (got) {
      // Windows gives the \\?\ form, which messages leave out.
      VOR_ASSERT_EQ(zem::platform::path_for_message(*got),
                    zem::platform::path_for_message(*c.resolved), c.name);
    }
  }
  // The refused row must not have created the missing parent on its way to the refusal.
  VOR_ASSERT_MSG(!std::filesystem::exists(sandbox.path() / "typo"), "nothing was created");
}

VOR_TEST("environment::tests::home_choice_table") {
  using Kind = zem::SystemKind;
  struct Case {
    const char* name;
    Kind system;
    // The rows fill this in the order VOR_HOME, HOME, USERPROFILE. That is not the order of
    // preference on Windows, where USERPROFILE comes before HOME.
    zem::HomeVariables variables;
    const char* source;  // nullptr: refused
    const char* path;    // or the words the refusal must hold
  };
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"POSIX: VOR_HOME first",
       Kind::Posix,
       {"/srv/vor", "/home/bob", unset},
       "VOR_HOME",
       "/srv/vor"},
      {"POSIX: HOME",
       Kind::Posix,
       {unset, "/home/bob", "C:\\Users\\bob"},
       "HOME",
       "/home/bob/.vor"},
      {"POSIX: HOME with a slash at its end",
       Kind::Posix,
       {unset, "/home/bob/", unset},
       "HOME",
       "/home/bob/.vor"},
      {"POSIX: USERPROFILE alone means nothing",
       Kind::Posix,
       {unset, unset, "/home/bob"},
       nullptr,
       "neither VOR_HOME nor HOME"},
      {"POSIX: relative HOME",
       Kind::Posix,
       {unset, "home/bob", unset},
       nullptr,
       "HOME \"home/bob\" is not an absolute path"},
      {"POSIX: relative VOR_HOME",
       Kind::Posix,
       {"vor", "/home/bob", unset},
       nullptr,
       "VOR_HOME \"vor\" is not an absolute path"},
      {"Windows: VOR_HOME first",
       Kind::Windows,
       {"D:\\vor", "C:\\h", "C:\\Users\\bob"},
       "VOR_HOME",
       "\\\\?\\D:\\vor"},
      {"Windows: USERPROFILE wins over a different HOME",
       Kind::Windows,
       {unset, "C:\\msys\\home\\bob", "C:\\Users\\bob"},
       "USERPROFILE",
       "\\\\?\\C:\\Users\\bob\\.vor"},
      {"Windows: USERPROFILE wins over a POSIX-style HOME",
       Kind::Windows,
       {unset, "/c/Users/bob", "C:\\Users\\bob"},
       "USERPROFILE",
       "\\\\?\\C:\\Users\\bob\\.vor"},
      {"Windows: HOME where USERPROFILE is unset",
       Kind::Windows,
       {unset, "C:\\Users\\bob", unset},
       "HOME",
       "\\\\?\\C:\\Users\\bob\\.vor"},
      {"Windows: a POSIX-style HOME is passed over",
       Kind::Windows,
       {unset, "/c/Users/bob", unset},
       nullptr,
       "HOME \"/c/Users/bob\" is not an absolute Windows path"},
      {"Windows: UNC USERPROFILE",
       Kind::Windows,
       {unset, unset, "\\\\corp\\home$\\bob"},
       "USERPROFILE",
       "\\\\?\\UNC\\corp\\home$\\bob\\.vor"},
      {"Windows: verbatim VOR_HOME",
       Kind::Windows,
       {"\\\\?\\C:\\Users\\bob\\vor", unset, unset},
       "VOR_HOME",
       "\\\\?\\C:\\Users\\bob\\vor"},
      {"Windows: verbatim UNC VOR_HOME",
       Kind::Windows,
       {"\\\\?\\UNC\\corp\\share\\vor", unset, unset},
       "VOR_HOME",
       "\\\\?\\UNC\\corp\\share\\vor"},
      {"Windows: VOR_HOME with a trailing period",
       Kind::Windows,
       {"C:\\x\\home.", unset, unset},
       "VOR_HOME",
       "\\\\?\\C:\\x\\home"},
      {"Windows: profile at a drive's root",
       Kind::Windows,
       {unset, unset, "D:\\"},
       "USERPROFILE",
       "\\\\?\\D:\\.vor"},
      {"Windows: drive-relative VOR_HOME",
       Kind::Windows,
       {"C:vor", unset, "C:\\Users\\bob"},
       nullptr,
       "VOR_HOME \"C:vor\" is not an absolute path"},
      {"Windows: relative USERPROFILE",
       Kind::Windows,
       {unset, "C:\\h", "bob"},
       nullptr,
       "USERPROFILE \"bob\" is not an absolute path"},
      {"Windows: nothing set",
       Kind::Windows,
       {unset, unset, unset},
       nullptr,
       "neither VOR_HOME, USERPROFILE nor HOME"},
  };
  for (const Case& c : cases) {
    try {
      const zem::HomeChoice choice = zem::choose_home(c.variables, c.system);
      // The null check comes first because the next line builds a string from source, which is
      // undefined for a null pointer.
      VOR_ASSERT_MSG(c.source != nullptr, std::string(c.name) + ": chose " + choice.path);
      VOR_ASSERT_EQ(choice.source, std::string(c.source), c.name);
      VOR_ASSERT_EQ(choice.path, std::string(c.path), c.name);
    } catch (const zem::Error& error) {
      // In a refused row path holds words of the message instead of a path, so it is searched for,
      // not compared.
      VOR_ASSERT_MSG(c.source == nullptr, std::string(c.name) + ": " + error.what());
      VOR_ASSERT_MSG(std::string(error.what()).find(c.path) != std::string::npos,
                     std::string(c.name) + ": " + error.what());
    }
  }
}

VOR_TEST("diagnostics::tests::control_characters_cannot_break_the_line") {
  // Each control byte becomes four visible characters, a line feed for example \x0a. DEL, 0x7f,
  // counts as one although it lies above the printable range. The "[31m" after the escape byte is
  // plain text and stays, harmless without it.
  VOR_ASSERT_EQ(zem::escape_control_characters("a\nb\r\x1b[31mc\x7f"),
                std::string("a\\x0ab\\x0d\\x1b[31mc\\x7f"));
}

}  // namespace
