// Finding `zem` and building the commands that run it, with frame_child as zem.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace fs = std::filesystem;
using suite::contains;
using suite::ScopedEnvVar;
using testkit_tests::failure_message_of;

namespace {

// A copy of frame_child as the program `name` in `dir`; it takes the steps
// of FRAME_CHILD_STEPS in the suite's environment.
fs::path copy_frame_child(const fs::path& dir, std::string_view name) {
  // An existing directory is no error here, so one sandbox can take both a `zem` and a `runner`
  // copy.
  fs::create_directories(dir);
  const fs::path path = dir / suite::executable_file_name(name);
  // The copy's file name is what tells the two programs apart: the runner test expects the `name`
  // step to print `zem` from one and `runner` from the other. A copy already at this path is
  // replaced instead of raising an error.
  fs::copy_file(suite::sibling_executable("frame_child"), path,
                fs::copy_options::overwrite_existing);
  return path;
}

// A file where a lookup only needs one to exist.
void touch(const fs::path& path) {
  // Parents are made first because an ofstream creates a file but no directories; callers can pass
  // a nested path such as `deps/zem`.
  fs::create_directories(path.parent_path());
  // An ofstream does not throw when it cannot open its file, so the check on the next line is what
  // turns a failed creation into a test failure.
  std::ofstream(path, std::ios::binary).close();
  VOR_ASSERT_MSG(fs::is_regular_file(path), "cannot create " + suite::utf8_of(path));
}

// Unsets every VOR_BIN_EXE_ variable for the scope.
std::vector<std::unique_ptr<ScopedEnvVar>> without_bin_exe_variables() {
  // The guards last as long as the returned vector. A caller has to keep it in a named variable,
  // since a discarded result would end the unsetting at once.
  std::vector<std::unique_ptr<ScopedEnvVar>> scoped;
  std::vector<std::string> names;
  for (const std::string& text : suite::process_environment()) {
    if (text.starts_with("VOR_BIN_EXE_")) {
      // Cuts at the first `=`, so `VOR_BIN_EXE_zem=/x/zem` gives `VOR_BIN_EXE_zem`.
      names.push_back(text.substr(0, text.find('=')));
    }
  }
  for (const std::string& name : names) {
    scoped.push_back(std::make_unique<ScopedEnvVar>(name, std::nullopt));
  }
  return scoped;
}

// Works on paths alone; the test creates none of these files. For
// `/build/bin/deps/version_changelog` the parent is named `deps`, so the answer moves up to
// `/build/bin`. The name has to match whole and in case: `Deps` and `my-deps` count as ordinary
// directories.
VOR_TEST("zem_is_looked_for_beside_the_executable_or_above_deps") {
  const std::pair<fs::path, fs::path> cases[] = {
      {"/build/bin/version_changelog", "/build/bin"},
      {"/build/bin/deps/version_changelog", "/build/bin"},
      {"/build/deps/deps/t", "/build/deps"},  // one level only
      {"/build/Deps/t", "/build/Deps"},
      {"/build/my-deps/t", "/build/my-deps"},
  };
  for (const auto& [executable, expected_dir] : cases) {
    const fs::path expected = expected_dir / suite::executable_file_name("zem");
    const fs::path found = suite::zem_path_beside(executable);
    VOR_ASSERT_MSG(found == expected, suite::utf8_of(executable) + ": " + suite::utf8_of(found));
  }
}

// What sits at the default candidate's path, next to `deps`: an empty regular file, or a directory
// with the same name.
enum class Layout { ZemAboveDeps, ZemIsDirectory };

// A row sets either `found` or `not_found_reason`. The loop dereferences the reason whenever
// `found` is empty, so a new row must fill one of them. An empty `variable` means that
// VOR_BIN_EXE_zem is unset.
struct LookupCase {
  const char* label;
  Layout layout;
  std::optional<std::string> variable;  // relative to the sandbox
  std::optional<std::string> found;     // relative to the sandbox
  std::optional<std::string> not_found_reason;
};

VOR_TEST("locating_zem_prefers_the_build_variable_and_wants_a_regular_file") {
  // Taken before the first change to the environment and declared first, so it is released last,
  // after the guards below have put their variables back.
  auto lock = harness::ENV_LOCK.lock();
  const auto no_bin_exe = without_bin_exe_variables();
  // The rows with a bad variable still have a usable zem above `deps`, yet expect a failure: once
  // the variable is set, the lookup does not fall back to the default place.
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
    // A fresh sandbox for each row, because `zem` is a file in some rows and a directory in
    // another.
    suite::Sandbox sandbox;
    const fs::path& root = sandbox.path();
    fs::create_directories(root / "deps");
    touch(root / "custom");
    const fs::path zem = root / suite::executable_file_name("zem");
    if (c.layout == Layout::ZemIsDirectory) {
      fs::create_directory(zem);
    } else {
      touch(zem);
    }
    ScopedEnvVar variable("VOR_BIN_EXE_zem", c.variable
                                                 ? std::optional(suite::utf8_of(root / *c.variable))
                                                 : std::nullopt);
    // Only the path of `version_changelog` matters; no such file is created.
    const auto located = suite::locate_zem_executable_for(root / "deps" / "version_changelog");
    if (c.found) {
      const fs::path* path = std::get_if<fs::path>(&located);
      VOR_ASSERT_MSG(path != nullptr, std::string(c.label) + ": not found");
      // A path from the variable is expected exactly as written, while the default candidate
      // carries the system's executable suffix: `custom` stays `custom`, but `zem` becomes
      // `zem.exe` on Windows.
      const fs::path expected =
          root / (c.variable ? *c.found : suite::executable_file_name(*c.found));
      VOR_ASSERT_MSG(*path == expected, std::string(c.label) + ": " + suite::utf8_of(*path));
    } else {
      const auto* not_found = std::get_if<suite::ZemNotFound>(&located);
      VOR_ASSERT_MSG(not_found != nullptr, std::string(c.label) + ": found");
      VOR_ASSERT_MSG(contains(not_found->diagnostic(), *c.not_found_reason),
                     not_found->diagnostic());
    }
  }
}

// Unlike a bad path, which comes back as ZemNotFound, finding no candidate at all raises a harness
// failure, so the message is caught here and not read from a result.
VOR_TEST("no_zem_at_all_fails_naming_the_variable_and_those_set") {
  auto lock = harness::ENV_LOCK.lock();
  const auto no_bin_exe = without_bin_exe_variables();
  suite::Sandbox sandbox;
  const fs::path executable = sandbox.path() / "deps" / "version_changelog";
  // Inside `deps` itself is not where the lookup goes.
  touch(sandbox.path() / "deps" / suite::executable_file_name("zem"));
  const std::string alone =
      failure_message_of([&] { (void)suite::locate_zem_executable_for(executable); });
  VOR_ASSERT_MSG(contains(alone, "VOR_BIN_EXE_zem is not set"), alone);
  VOR_ASSERT_MSG(contains(alone, "only works in an integration test"), alone);

  // A variable for another program does not satisfy the lookup; it only adds its name to the
  // message.
  ScopedEnvVar other("VOR_BIN_EXE_other", "/x/other");
  const std::string listed =
      failure_message_of([&] { (void)suite::locate_zem_executable_for(executable); });
  VOR_ASSERT_MSG(contains(listed, "VOR_BIN_EXE_ variables set: VOR_BIN_EXE_other"), listed);
}

VOR_TEST("zem_command_fails_when_zem_is_not_a_regular_file") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // The sandbox directory itself serves as the path that exists but is not a regular file.
  ScopedEnvVar variable("VOR_BIN_EXE_zem", suite::utf8_of(sandbox.path()));
  const std::string message = failure_message_of([] { (void)suite::zem_command(); });
  VOR_ASSERT_EQ(message, "zem binary must be built: no zem executable at " +
                             harness::debug_repr(suite::utf8_of(sandbox.path())) +
                             ": Is a directory (os error 21)");
}

VOR_TEST("the_runner_variable_prefixes_the_zem_command") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  const fs::path zem = copy_frame_child(sandbox.path(), "zem");
  const fs::path runner = copy_frame_child(sandbox.path(), "runner");
  // Whichever runs says who it is and what it was given.
  ScopedEnvVar steps("FRAME_CHILD_STEPS", "name args");
  ScopedEnvVar variable("VOR_BIN_EXE_zem", suite::utf8_of(zem));
  // The `args` step prints each argument in brackets on its own line. This is the line a runner
  // prints for the zem path it receives ahead of `x`.
  const std::string z = "[" + suite::utf8_of(zem) + "]\n";
  const std::string r = suite::utf8_of(runner);
  // An empty value acts like an unset one. The value is split at every single space, so the two
  // spaces in `a  b` yield an empty argument, printed as `[]`. The runner copy only reports its
  // arguments and starts nothing, hence no `zem` line in its rows.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "zem\n[x]\n"},
      {"", "zem\n[x]\n"},
      {r, "runner\n" + z + "[x]\n"},
      {r + " --quiet", "runner\n[--quiet]\n" + z + "[x]\n"},
      {r + " a  b", "runner\n[a]\n[]\n[b]\n" + z + "[x]\n"},
  };
  for (const auto& [runner_value, expected] : cases) {
    ScopedEnvVar runner_variable("VOR_TEST_RUNNER", runner_value);
    suite::CliCommand command = suite::zem_command();
    command.add_arg("x");
    VOR_ASSERT_EQ(suite::run_or_fail(command, "runner").stdout_bytes, expected,
                  runner_value.value_or("unset"));
  }
}

// Run by the test below, in a child of this program: one zem run as a suite
// test makes it, failing with a message that shows only the exit status.
VOR_IGNORED_TEST("runner_report_helper", "run by a_failed_run_shows_the_runners_report") {
  auto lock = harness::ENV_LOCK.lock();
  // A non-zero exit still comes back as output here, which is why the status needs its own
  // assertion.
  const suite::CliOutput output = suite::run_or_fail(suite::zem_command(), "helper");
  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
}

VOR_TEST("a_failed_run_shows_the_runners_report") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  const std::string zem = suite::utf8_of(copy_frame_child(sandbox.path(), "zem"));
  const std::string runner = suite::utf8_of(copy_frame_child(sandbox.path(), "runner"));
  const std::string report = "VOR_TEST_RUNNER=" + runner + ": " + runner +
                             " ended with exit status: 99; its standard error:\n==7== leak\n";
  // The runner writes "==7== leak" to standard error, then exits as given.
  const std::pair<std::string, bool> cases[] = {{"exit:99", true}, {"exit:0", false}};
  // Both rows write the same standard error. Only the exit status differs, so the second shows
  // that a successful run brings no report.
  for (const auto& [exit_step, reported] : cases) {
    suite::CliCommand helper(suite::sibling_executable("testkit_tests"));
    // The helper is registered as ignored and has to be asked for by name. The variables are set
    // on this command alone, so the suite's own environment stays as it is.
    helper.add_arg("--ignored")
        .add_arg("--show-output")
        .add_arg("--exact")
        .add_arg("runner_report_helper")
        .set_env("VOR_BIN_EXE_zem", zem)
        .set_env("VOR_TEST_RUNNER", runner)
        .set_env("FRAME_CHILD_STEPS", "err:3d3d373d3d206c65616b0a " + exit_step);
    const std::string out = suite::lossy_text(suite::run_or_fail(helper, "helper").stdout_bytes);
    VOR_ASSERT_EQ(contains(out, report), reported, exit_step + ": " + out);
    VOR_ASSERT_EQ(contains(out, "exit non-zero: exit status: 99"), reported,
                  exit_step + ": " + out);
  }
}

VOR_TEST("hook_idle_command_sets_the_stop_hook_environment") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  // The order of the steps fixes the order of the expected lines below: arguments, then the
  // variables, then `cat`, which copies standard input to the end of the output.
  ScopedEnvVar steps("FRAME_CHILD_STEPS",
                     "args env:VOR_HOME env:CLAUDE_PLUGIN_ROOT env:HOME env:USERPROFILE "
                     "env:VOR_OVERRIDE_PKG_VERSION env:VOR_TRAMPOLINE_GUARD env:ZEM_ECHO_COMMUNE "
                     "env:ZEM_SESSION_ID env:ZEM_HANDOFF_CHILD env:ZEM_SKIP_RESUME cat");
  ScopedEnvVar variable("VOR_BIN_EXE_zem", suite::utf8_of(copy_frame_child(sandbox.path(), "zem")));
  // An inherited runner would be started in place of zem and change the output.
  ScopedEnvVar runner("VOR_TEST_RUNNER", std::nullopt);
  ScopedEnvVar timeout("VOR_TEST_CHILD_TIMEOUT", std::nullopt);
  // Deliberately different from the 1.10.10 expected below, so the test shows that the builder
  // replaces an inherited value.
  ScopedEnvVar version("VOR_OVERRIDE_PKG_VERSION", "0.0.1");
  ScopedEnvVar guard_off("VOR_TRAMPOLINE_GUARD", std::nullopt);
  std::vector<std::unique_ptr<ScopedEnvVar>> zem_variables;
  // Each variable gets a value first; `unset` in the output then proves that the builder removed
  // it, not that it was missing from the start.
  for (const std::string_view name : suite::kHostSessionVariables) {
    zem_variables.push_back(std::make_unique<ScopedEnvVar>(std::string(name), "inherited"));
  }
  const std::string home = suite::utf8_of(sandbox.path());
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
  // No input is set on this command, so `cat` adds nothing after the last variable line.
  echo_commune.set_env("ZEM_ECHO_COMMUNE", "1");
  VOR_ASSERT_EQ(suite::run_or_fail(echo_commune, "hook").stdout_bytes,
                "[hook-idle]\n" + expected_environment +
                    "ZEM_ECHO_COMMUNE=1\nZEM_SESSION_ID=unset\nZEM_HANDOFF_CHILD=unset\n"
                    "ZEM_SKIP_RESUME=unset\n");
}

VOR_TEST("child_timeout_variable_sets_a_time_limit_on_zem_runs") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox sandbox;
  const fs::path zem = sandbox.path() / suite::executable_file_name("zem");
  // An empty file is enough, because the commands are built and asked for their limit but not run.
  touch(zem);
  ScopedEnvVar variable("VOR_BIN_EXE_zem", suite::utf8_of(zem));
  // The value is in seconds and may have a fraction: `2.5` becomes 2500 milliseconds. Unset and
  // empty both mean no limit.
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
  // Zero, negative numbers, text and a trailing unit are refused, and so are `nan` and `1e300`,
  // which do parse as floating-point values. The failure comes from building the command, before
  // anything starts.
  for (const char* value : {"0", "-1", "ten", "5s", "nan", "1e300"}) {
    ScopedEnvVar timeout("VOR_TEST_CHILD_TIMEOUT", value);
    const std::string message = failure_message_of([] { (void)suite::zem_command(); });
    VOR_ASSERT_MSG(contains(message, "VOR_TEST_CHILD_TIMEOUT must be a positive number"), message);
  }
}

}  // namespace
