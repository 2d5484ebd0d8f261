#include <optional>
#include <string>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "zem/diagnostics.hpp"
#include "zem/environment.hpp"

namespace {

VOR_TEST("environment::tests::version_override_table") {
  const std::string compiled(zem::compiled_version());
  struct Case {
    std::optional<std::string_view> override_text;
    std::string expected;
    bool reported;
  };
  const Case cases[] = {
      {std::nullopt, compiled, false},
      {"1.10.10", "1.10.10", false},
      {"2.0.0-rc.1+b", "2.0.0-rc.1+b", false},
      {"banana", compiled, true},
      {"1.10", compiled, true},
      {" 1.10.10", compiled, true},
  };
  for (const Case& c : cases) {
    zem::CollectedDiagnostics diagnostics;
    const zem::SemVer version = zem::resolve_current_version(c.override_text, diagnostics);
    VOR_ASSERT_EQ(version.to_string(), c.expected);
    VOR_ASSERT_EQ(diagnostics.messages.size(), std::size_t{c.reported ? 1u : 0u}, c.expected);
  }
}

VOR_TEST("diagnostics::tests::control_characters_cannot_break_the_line") {
  VOR_ASSERT_EQ(zem::escape_control_characters("a\nb\r\x1b[31mc\x7f"),
                std::string("a\\x0ab\\x0d\\x1b[31mc\\x7f"));
}

}  // namespace
