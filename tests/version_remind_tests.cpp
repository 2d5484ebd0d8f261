// `zem version-remind V` rewrites the sentinel to V: a lower version is still
// written, a malformed one is refused with exit code 1 before anything is
// written, and a missing argument is a usage error.

#include <filesystem>
#include <optional>
#include <string>

#include "check_helpers.hpp"
#include "cli_command.hpp"
#include "env_guard.hpp"
#include "fixture_files.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "sandbox.hpp"
#include "test_groups.hpp"
#include "text.hpp"
#include "zem_command.hpp"

namespace version_changelog {
namespace {

// zem parses its own command line; the usage-error checks name that parser.
constexpr std::string_view ARGUMENT_PARSER = "zem";

// `zem version-remind [version]` for `home`. CLAUDE_PLUGIN_ROOT and the version
// override reach the child only through the environment the guard set up.
suite::CliOutput run_version_remind(const std::filesystem::path& home,
                                    std::optional<std::string> version) {
  suite::CliCommand command = suite::zem_command();
  command.add_arg("version-remind");
  if (version) {
    command.add_arg(std::move(*version));
  }
  command.set_env("VOR_HOME", home.string());
  command.set_env("HOME", home.string());
  command.set_env("USERPROFILE", home.string());
  command.set_env("VOR_TRAMPOLINE_GUARD", "1");
  return suite::run_or_fail(command, "zem version-remind subprocess");
}

// A child ended by a signal has no exit code; -1 never equals a real one.
int exit_code_or_minus_one(const suite::ExitStatus& status) {
  return status.code().value_or(-1);
}

}  // namespace

using suite::contains;

SUITE_TEST(version_remind_rollback_round_trip) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
  suite::write_sentinel(sandbox.path(), "1.10.10");

  const suite::CliOutput output = run_version_remind(sandbox.path(), "1.10.9");

  VOR_ASSERT_MSG(output.status.success(), "exit non-zero: " + output.status.diagnostic());
  const std::optional<std::string> sentinel = suite::read_sentinel(sandbox.path());
  VOR_ASSERT_MSG(sentinel, "sentinel must exist");
  VOR_ASSERT_MSG(contains(*sentinel, R"("version":"1.10.9")"),
                 "sentinel rolled back to 1.10.9; got: " + *sentinel);
}

SUITE_TEST(version_remind_missing_arg_exits_nonzero) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), std::nullopt);

  const suite::CliOutput output = run_version_remind(sandbox.path(), std::nullopt);

  VOR_ASSERT_MSG(!output.status.success(), "missing positional must exit non-zero (" +
                                               std::string(ARGUMENT_PARSER) +
                                               "-emitted); got: " + output.status.diagnostic());
  VOR_ASSERT_MSG(!suite::lossy_text(output.stderr_bytes).empty(),
                 std::string(ARGUMENT_PARSER) + " must emit usage / error to stderr");
}

SUITE_TEST(version_remind_non_semver_exits_1) {
  const auto lock = harness::ENV_LOCK.lock();
  const suite::Sandbox sandbox;
  const suite::EnvGuard guard(sandbox.path(), sandbox.path(), std::nullopt);

  const suite::CliOutput output = run_version_remind(sandbox.path(), "not-a-version");

  const std::string stderr_text = suite::lossy_text(output.stderr_bytes);
  VOR_ASSERT_EQ(exit_code_or_minus_one(output.status), 1,
                "non-semver arg must exit 1; stderr=" + stderr_text);
  // ASCII folding finds "semver" exactly where the full Unicode lower-case form
  // does: no code point but the ASCII letters lower-cases into s, e, m, v or r.
  VOR_ASSERT_MSG(contains(suite::to_lower_ascii(stderr_text), "semver"),
                 "stderr must mention `semver`; got: " + stderr_text);
  VOR_ASSERT_MSG(!suite::read_sentinel(sandbox.path()),
                 "sentinel must not be written on validation failure");
}

}  // namespace version_changelog
