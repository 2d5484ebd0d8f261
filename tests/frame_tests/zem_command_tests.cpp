// Finding `zem` and building the commands that run it, with a stand-in script.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace fs = std::filesystem;
using frame_tests::failure_message_of;
using suite::contains;
using suite::ScopedEnvVar;

namespace {

// Writes an executable shell script.
fs::path write_script(const fs::path& path, const std::string& body) {
  // Callers may name a path in a directory that does not exist yet, such as `deps/zem` in a fresh
  // sandbox.
  fs::create_directories(path.parent_path());
  std::ofstream script(path);
  script << "#!/bin/sh\n" << body;
  // Closing flushes the buffered text, so the check below also catches a write that fails only at
  // that point. It matters for running the script too: Linux refuses to execute a file still open
  // for writing.
  script.close();
  VOR_ASSERT_MSG(script.good(), "cannot write " + path.string());
  // Replaces the mode with read, write and execute for the owner and nothing for others. Without
  // the execute bit the script could not be started as a program.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Unsets every VOR_BIN_EXE_ variable for the scope.
std::vector<std::unique_ptr<ScopedEnvVar>> without_bin_exe_variables() {
  // The variables stay unset only while the returned vector lives, so callers must keep it in a
  // named local; a discarded result would undo the work at once.
  std::vector<std::unique_ptr<ScopedEnvVar>> scoped;
  std::vector<std::string> names;
  // Names are copied out first and unset in a second loop, because unsetting a variable changes
  // the very array this loop walks.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (text.starts_with("VOR_BIN_EXE_")) {
      // Entries have the form NAME=value: in `VOR_BIN_EXE_zem=/x/zem` the first `=` is at index
      // 15, so the 15 characters before it are kept.
      names.push_back(text.substr(0, text.find('=')));
    }
  }
  for (const std::string& name : names) {
    scoped.push_back(std::make_unique<ScopedEnvVar>(name, std::nullopt));
  }
  return scoped;
}

VOR_TEST("zem_is_looked_for_beside_the_executable_or_above_deps") {
  // Only a parent directory named exactly `deps` is stepped over:
  // `/build/bin/deps/version_changelog` leads to `/build/bin/zem`, while `Deps` and `my-deps`
  // count as ordinary directories.
  const std::pair<fs::path, fs::path> cases[] = {
      {"/build/bin/version_changelog", "/build/bin/zem"},
      {"/build/bin/deps/version_changelog", "/build/bin/zem"},
      {"/build/deps/deps/t", "/build/deps/zem"},  // one level only
      {"/build/Deps/t", "/build/Deps/zem"},
      {"/build/my-deps/t", "/build/my-deps/zem"},
  };
  for (const auto& [executable, expected] : cases) {
    VOR_ASSERT_EQ(suite::zem_path_beside(executable).string(), expected.string(),
                  executable.string());
  }
}

// Decides what stands at `zem` in the sandbox root, one level above `deps`: an executable script
// or a directory of that name.
enum class Layout { ZemAboveDeps, ZemIsDirectory };

// One row of the lookup table. Each row must set exactly one of `found` and `not_found_reason`:
// the loop dereferences the reason without a check whenever `found` is empty.
struct LookupCase {
  const char* label;
  Layout layout;
  std::optional<std::string> variable;  // relative to the sandbox
  std::optional<std::string> found;     // relative to the sandbox
  std::optional<std::string> not_found_reason;
};

VOR_TEST("locating_zem_prefers_the_build_variable_and_wants_a_regular_file") {
  auto lock = harness::ENV_LOCK.lock();
  // Outlives the per-row variable set inside the loop, so each row starts without any build
  // variable and the suite's own values come back last.
  const auto no_bin_exe = without_bin_exe_variables();
  const LookupCase cases[] = {
      {"beside deps", Layout::ZemAboveDeps, std::nullopt, "zem", std::nullopt},
      {"variable wins", Layout::ZemAboveDeps, "custom", "custom", std::nullopt},
      {"variable names a missing file", Layout::ZemAboveDeps, "missing", std::nullopt,
       "No such file or directory"},
      {"variable names a directory", Layout::ZemAboveDeps, "deps", std::nullopt, "Is a directory"},
      {"candidate is a directory", Layout::ZemIsDirectory, std::nullopt, std::nullopt,
       "Is a directory"},
  };
  for (const LookupCase& c : cases) {
    // Each row needs a fresh sandbox, since the rows disagree on whether `zem` is a file or a
    // directory.
    suite::Sandbox sandbox;
    const fs::path& root = sandbox.path();
    fs::create_directories(root / "deps");
    // Written next to a usable `zem`, so that finding `custom` in the "variable wins" row proves
    // precedence and not a mere fallback.
    write_script(root / "custom", "");
    if (c.layout == Layout::ZemIsDirectory) {
      fs::create_directory(root / "zem");
    } else {
      write_script(root / "zem", "");
    }
    // In the "missing" and "deps" rows a good `zem` still exists in the root. Expecting no result
    // there pins the rule that a variable that is set but wrong is never replaced by the candidate
    // beside the executable.
    ScopedEnvVar variable("VOR_BIN_EXE_zem",
                          c.variable ? std::optional((root / *c.variable).string()) : std::nullopt);
    // The executable is named but never created; its parent `deps` is what points the lookup at
    // the sandbox root.
    const auto located = suite::locate_zem_executable_for(root / "deps" / "version_changelog");
    if (c.found) {
      const fs::path* path = std::get_if<fs::path>(&located);
      VOR_ASSERT_MSG(path != nullptr, std::string(c.label) + ": not found");
      VOR_ASSERT_EQ(path->string(), (root / *c.found).string(), c.label);
    } else {
      const auto* not_found = std::get_if<suite::ZemNotFound>(&located);
      VOR_ASSERT_MSG(not_found != nullptr, std::string(c.label) + ": found");
      VOR_ASSERT_MSG(contains(not_found->diagnostic(), *c.not_found_reason),
                     not_found->diagnostic());
    }
  }
}

// With neither a variable nor a candidate the lookup raises a harness failure instead of returning
// ZemNotFound, hence the calls through `failure_message_of`.
VOR_TEST("no_zem_at_all_fails_naming_the_variable_and_those_set") {
  auto lock = harness::ENV_LOCK.lock();
  const auto no_bin_exe = without_bin_exe_variables();
  suite::Sandbox sandbox;
  const fs::path executable = sandbox.path() / "deps" / "version_changelog";
  // Inside `deps` itself is not where the lookup goes.
  write_script(sandbox.path() / "deps" / "zem", "");
  const std::string alone =
      failure_message_of([&] { (void)suite::locate_zem_executable_for(executable); });
  VOR_ASSERT_MSG(contains(alone, "VOR_BIN_EXE_zem is not set"), alone);
  VOR_ASSERT_MSG(contains(alone, "only works in an integration test"), alone);

  // Set only after the first call, so that `alone` describes an environment with no such variable
  // and `listed` one that has an unrelated one.
  ScopedEnvVar other("VOR_BIN_EXE_other", "/x/other");
  const std::string listed =
      failure_message_of([&] { (void)suite::locate_zem_executable_for(executable); });
  VOR_ASSERT_MSG(contains(listed, "VOR_BIN_EXE_ variables set: VOR_BIN_EXE_other"), listed);
}

VOR_TEST("zem_command_fails_when_zem_is_not_a_regular_file") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // Points at the sandbox directory itself: the path exists, so the failure is about the kind of
  // file and not a missing one.
  ScopedEnvVar variable("VOR_BIN_EXE_zem", sandbox.path().string());
  const std::string message = failure_message_of([] { (void)suite::zem_command(); });
  VOR_ASSERT_EQ(message, "zem binary must be built: no zem executable at \"" +
                             sandbox.path().string() + "\": Is a directory (os error 21)");
}

// Prints each argument in brackets on its own line, which makes boundaries and empty arguments
// visible: `a`, an empty string and `b` come out as [a], [] and [b].
const char* const ECHO_ARGUMENTS = "for a in \"$@\"; do echo \"[$a]\"; done\n";

VOR_TEST("the_runner_variable_prefixes_the_zem_command") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // The leading "zem" line shows that this script really ran, as opposed to its path being handed
  // to the runner.
  const fs::path zem =
      write_script(sandbox.path() / "zem", "echo zem; " + std::string(ECHO_ARGUMENTS));
  const fs::path runner = write_script(sandbox.path() / "runner", ECHO_ARGUMENTS);
  ScopedEnvVar variable("VOR_BIN_EXE_zem", zem.string());
  const std::string z = "[" + zem.string() + "]\n";
  // An unset and an empty runner both start zem directly. Other values are split at every single
  // space, so the two spaces in "a  b" yield an empty argument between [a] and [b]. The first
  // piece is the program itself and is not among the arguments it prints.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "zem\n[x]\n"},
      {"", "zem\n[x]\n"},
      {runner.string(), z + "[x]\n"},
      {runner.string() + " --quiet", "[--quiet]\n" + z + "[x]\n"},
      {runner.string() + " a  b", "[a]\n[]\n[b]\n" + z + "[x]\n"},
  };
  for (const auto& [runner_value, expected] : cases) {
    ScopedEnvVar runner_variable("VOR_TEST_RUNNER", runner_value);
    // Built inside the loop, while this row's runner value is in force.
    suite::CliCommand command = suite::zem_command();
    command.add_arg("x");
    VOR_ASSERT_EQ(suite::run_or_fail(command, "runner").stdout_bytes, expected,
                  runner_value.value_or("unset"));
  }
}

VOR_TEST("hook_idle_command_sets_the_stop_hook_environment") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // The script reports its arguments, then the variables, then its input through `cat`. The `eval`
  // is needed because the name is itself in `v`: for HOME it runs `echo HOME=${HOME-unset}`, which
  // prints "unset" only for a variable that is absent, not for an empty one.
  const fs::path zem = write_script(
      sandbox.path() / "zem",
      std::string(ECHO_ARGUMENTS) +
          "for v in VOR_HOME CLAUDE_PLUGIN_ROOT HOME USERPROFILE VOR_OVERRIDE_PKG_VERSION "
          "VOR_TRAMPOLINE_GUARD ZEM_ECHO_COMMUNE ZEM_SESSION_ID ZEM_HANDOFF_CHILD "
          "ZEM_SKIP_RESUME; do eval \"echo $v=\\${$v-unset}\"; done\ncat\n");
  ScopedEnvVar variable("VOR_BIN_EXE_zem", zem.string());
  ScopedEnvVar runner("VOR_TEST_RUNNER", std::nullopt);
  ScopedEnvVar timeout("VOR_TEST_CHILD_TIMEOUT", std::nullopt);
  // Differs on purpose from the expected 1.10.10, so an inherited value cannot pass for the one
  // the builder sets.
  ScopedEnvVar version("VOR_OVERRIDE_PKG_VERSION", "0.0.1");
  ScopedEnvVar guard_off("VOR_TRAMPOLINE_GUARD", std::nullopt);
  // These start out set, so "unset" in the output proves that the builder removed them.
  std::vector<std::unique_ptr<ScopedEnvVar>> zem_variables;
  for (const char* name :
       {"ZEM_ECHO_COMMUNE", "ZEM_SESSION_ID", "ZEM_HANDOFF_CHILD", "ZEM_SKIP_RESUME"}) {
    zem_variables.push_back(std::make_unique<ScopedEnvVar>(name, "inherited"));
  }
  const std::string home = sandbox.path().string();
  // Follows the order of the script's `for` list. The four ZEM_ lines are left to each assertion
  // because they differ between the two commands.
  const std::string expected_environment = "VOR_HOME=" + home + "\nCLAUDE_PLUGIN_ROOT=" + home +
                                           "\nHOME=" + home + "\nUSERPROFILE=" + home +
                                           "\nVOR_OVERRIDE_PKG_VERSION=1.10.10\n"
                                           "VOR_TRAMPOLINE_GUARD=1\n";

  suite::CliCommand plain = suite::hook_idle_command(sandbox.path());
  plain.set_stdin("{\"session_id\":\"test-session\"}");
  VOR_ASSERT_EQ(suite::run_or_fail(plain, "hook").stdout_bytes,
                "[hook-idle]\n" + expected_environment +
                    "ZEM_ECHO_COMMUNE=unset\nZEM_SESSION_ID=unset\nZEM_HANDOFF_CHILD=unset\n"
                    "ZEM_SKIP_RESUME=unset\n{\"session_id\":\"test-session\"}");

  // A later edit on the same command wins over the builder's removal.
  suite::CliCommand echo_commune = suite::hook_idle_command(sandbox.path());
  echo_commune.set_env("ZEM_ECHO_COMMUNE", "1");
  // No input was set on this command, so `cat` adds nothing after the last variable.
  VOR_ASSERT_EQ(suite::run_or_fail(echo_commune, "hook").stdout_bytes,
                "[hook-idle]\n" + expected_environment +
                    "ZEM_ECHO_COMMUNE=1\nZEM_SESSION_ID=unset\nZEM_HANDOFF_CHILD=unset\n"
                    "ZEM_SKIP_RESUME=unset\n");
}

VOR_TEST("child_timeout_variable_sets_a_time_limit_on_zem_runs") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // The script is never run; it exists because building the command requires a regular file.
  ScopedEnvVar variable("VOR_BIN_EXE_zem", write_script(sandbox.path() / "zem", "").string());
  // The value is in seconds and may have a fraction: "2.5" becomes 2500 ms. Unset and empty both
  // mean no limit.
  const std::pair<std::optional<std::string>, std::optional<std::chrono::milliseconds>> valid[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"30", std::chrono::milliseconds(30'000)},
      {"2.5", std::chrono::milliseconds(2'500)},
  };
  for (const auto& [value, limit] : valid) {
    ScopedEnvVar timeout("VOR_TEST_CHILD_TIMEOUT", value);
    VOR_ASSERT(suite::zem_command().time_limit() == limit);
  }
  // Trailing text as in "5s" is refused, and so is 1e300, a valid number far too large for a
  // millisecond count. The failure comes while the command is built, before any child starts.
  for (const char* value : {"0", "-1", "ten", "5s", "nan", "1e300"}) {
    ScopedEnvVar timeout("VOR_TEST_CHILD_TIMEOUT", value);
    const std::string message = failure_message_of([] { (void)suite::zem_command(); });
    VOR_ASSERT_MSG(contains(message, "VOR_TEST_CHILD_TIMEOUT must be a positive number"), message);
  }
}

}  // namespace
