// The built zem's version-remind command.
#include <string>
#include <vector>

#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "zem_process.hpp"

namespace {

using stress::run_zem_captured;
using suite::read_whole_file;

// Runs the built program as a child in a temporary home and judges it from outside, by its exit
// code, its output and the sentinel file in the home. A table drives accepted and rejected
// arguments, each in a fresh sandbox so that a file left by one case cannot satisfy the next. A
// second test names a home that cannot be created and expects code 2, which keeps that failure
// apart from the code 1 of a rejected argument.
VOR_TEST("version_remind::argument_table") {
  struct Case {
    std::vector<std::string> arguments;  // after "version-remind"
    int exit_code;
    std::string sentinel_after;  // "<none>": no sentinel written
  };
  // After "--" the same values must come out the same.
  const Case cases[] = {
      {{"1.10.9"}, 0, R"({"version":"1.10.9"})"},
      {{"3.0.0-beta.2+exp.1"}, 0, R"({"version":"3.0.0-beta.2+exp.1"})"},
      {{"not-a-version"}, 1, "<none>"},
      {{"v1.10.9"}, 1, "<none>"},
      {{"1.10.9\"}"}, 1, "<none>"},
      {{""}, 1, "<none>"},
      {{"hook-idle"}, 1, "<none>"},
      {{"--", "1.10.9"}, 0, R"({"version":"1.10.9"})"},
      {{"--", "not-a-version"}, 1, "<none>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"version-remind"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    std::string label;
    for (const std::string& argument : arguments) {
      label += (label.empty() ? "" : " ") + argument;
    }
    const suite::Sandbox home;
    const auto run = run_zem_captured(home.path(), arguments);
    VOR_ASSERT_EQ(run.status.code(), c.exit_code, label + ": stderr=" + run.stderr_bytes);
    VOR_ASSERT_EQ(run.stdout_bytes, std::string(), label);
    VOR_ASSERT_EQ(read_whole_file(home.path() / "last-seen-version.json").value_or("<none>"),
                  c.sentinel_after, label);
    if (c.exit_code != 0) {
      VOR_ASSERT_MSG(run.stderr_bytes.find("SemVer") != std::string::npos, run.stderr_bytes);
      VOR_ASSERT_MSG(std::filesystem::is_empty(home.path()),
                     label + ": nothing is created before validation");
    }
  }
}

VOR_TEST("version_remind::unwritable_home_fails_with_its_own_code") {
  const suite::Sandbox scratch;
  // A regular file stands where a parent directory is needed, so creating the home fails whatever
  // rights the tests run with.
  suite::write_file(scratch.path() / "plain-file", "");
  const auto run =
      run_zem_captured(scratch.path() / "plain-file" / "home", {"version-remind", "1.10.9"});
  VOR_ASSERT_EQ(run.status.code(), 2, run.stderr_bytes);
  VOR_ASSERT_MSG(run.stderr_bytes.rfind("zem: ", 0) == 0, run.stderr_bytes);
}

}  // namespace
