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

namespace {

VOR_TEST("environment::tests::version_override_table") {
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
    if (got) {
      VOR_ASSERT_EQ(*got, c.expected);
    }
  }
}

VOR_TEST("environment::tests::home_resolution_table") {
  const suite::Sandbox sandbox;
  const std::filesystem::path real = sandbox.path() / "real";
  std::filesystem::create_directory(real);
  const zem_test::TestLink link(real, sandbox.path() / "link");
  std::filesystem::create_directory(sandbox.path() / "parent");
  const zem_test::TestLink parent_link(sandbox.path() / "parent", sandbox.path() / "plink");
  const std::filesystem::path canonical_sandbox = std::filesystem::canonical(sandbox.path());
  struct Case {
    const char* name;
    std::filesystem::path configured;
    std::optional<std::filesystem::path> resolved;  // nothing: refused
  };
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
      VOR_ASSERT_MSG(std::string(error.what()).find("VOR_HOME") != std::string::npos, error.what());
    }
    VOR_ASSERT_EQ(got.has_value(), c.resolved.has_value(), c.name);
    if (got) {
      VOR_ASSERT_EQ(got->string(), c.resolved->string(), c.name);
    }
  }
  VOR_ASSERT_MSG(!std::filesystem::exists(sandbox.path() / "typo"), "nothing was created");
}

VOR_TEST("diagnostics::tests::control_characters_cannot_break_the_line") {
  VOR_ASSERT_EQ(zem::escape_control_characters("a\nb\r\x1b[31mc\x7f"),
                std::string("a\\x0ab\\x0d\\x1b[31mc\\x7f"));
}

}  // namespace
