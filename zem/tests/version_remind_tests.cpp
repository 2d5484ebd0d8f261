// The built zem's version-remind command.
#include <string>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"

namespace {

using suite::read_whole_file;
using zem_test::run_zem;
using zem_test::zem_command_for;

VOR_TEST("version_remind::tests::argument_table") {
  struct Case {
    std::string argument;
    int exit_code;
    std::string sentinel_after;  // "<none>": no sentinel written
  };
  // Accepted versions are stored in full, prerelease and build parts included. The argument
  // 1.10.9"} would close the JSON string early if it were copied in unchecked.
  const Case cases[] = {
      {"1.10.9", 0, R"({"version":"1.10.9"})"},
      {"3.0.0-beta.2+exp.1", 0, R"({"version":"3.0.0-beta.2+exp.1"})"},
      {"not-a-version", 1, "<none>"},
      {"v1.10.9", 1, "<none>"},
      {"1.10.9\"}", 1, "<none>"},
      {"", 1, "<none>"},
  };
  for (const Case& c : cases) {
    const suite::Sandbox home;
    const auto run = run_zem(zem_command_for(home.path(), {"version-remind", c.argument}));
    VOR_ASSERT_EQ(run.status.code(), c.exit_code, c.argument + ": stderr=" + run.stderr_bytes);
    // Holds for accepted and rejected arguments alike; errors go to stderr.
    VOR_ASSERT_EQ(run.stdout_bytes, std::string(), c.argument);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  c.sentinel_after, c.argument);
    if (c.exit_code != 0) {
      VOR_ASSERT_MSG(run.stderr_bytes.find("SemVer") != std::string::npos, run.stderr_bytes);
      // A missing lock file shows that the argument is rejected before the lock is taken.
      VOR_ASSERT_MSG(!std::filesystem::exists(home.path() / ".zem-version.lock"),
                     c.argument + ": nothing is created before validation");
    }
  }
}

VOR_TEST("version_remind::tests::unwritable_home_fails_with_its_own_code") {
  const suite::Sandbox scratch;
  // A regular file as parent directory makes the home impossible to create, even for a user whom
  // permission bits would not stop.
  suite::write_file(scratch.path() / "plain-file", "");
  const auto run = run_zem(
      zem_command_for(scratch.path() / "plain-file" / "home", {"version-remind", "1.10.9"}));
  // Distinct from the 1 given for a bad version.
  VOR_ASSERT_EQ(run.status.code(), 2, run.stderr_bytes);
  VOR_ASSERT_MSG(run.stderr_bytes.rfind("zem: ", 0) == 0, run.stderr_bytes);
}

}  // namespace
