// The built zem's version-remind command.
#include <string>

#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "test_support.hpp"

namespace {

using zem_test::read_file;
using zem_test::run_zem;
using zem_test::zem_environment;

VOR_TEST("version_remind::tests::argument_table") {
  struct Case {
    std::string argument;
    int exit_code;
    std::string sentinel_after;  // "<none>": no sentinel written
  };
  const Case cases[] = {
      {"1.10.9", 0, R"({"version":"1.10.9"})"},
      {"3.0.0-beta.2+exp.1", 0, R"({"version":"3.0.0-beta.2+exp.1"})"},
      {"not-a-version", 1, "<none>"},
      {"v1.10.9", 1, "<none>"},
      {"1.10.9\"}", 1, "<none>"},
      {"", 1, "<none>"},
  };
  for (const Case& c : cases) {
    zem_test::ScratchDir home;
    const auto run = run_zem({"version-remind", c.argument}, zem_environment(home.path()));
    VOR_ASSERT_EQ(run.exit_code, c.exit_code, c.argument + ": stderr=" + run.err);
    VOR_ASSERT_EQ(run.out, std::string(), c.argument);
    VOR_ASSERT_EQ(read_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  c.sentinel_after, c.argument);
    if (c.exit_code != 0) {
      VOR_ASSERT_MSG(run.err.find("SemVer") != std::string::npos, run.err);
      VOR_ASSERT_MSG(!std::filesystem::exists(home.path() / ".zem-version.lock"),
                     c.argument + ": nothing is created before validation");
    }
  }
}

VOR_TEST("version_remind::tests::unwritable_home_fails_with_its_own_code") {
  zem_test::ScratchDir scratch;
  zem_test::write_file(scratch.path() / "plain-file", "");
  const auto run = run_zem({"version-remind", "1.10.9"},
                           zem_environment(scratch.path() / "plain-file" / "home"));
  VOR_ASSERT_EQ(run.exit_code, 2, run.err);
  VOR_ASSERT_MSG(run.err.rfind("zem: ", 0) == 0, run.err);
}

}  // namespace
