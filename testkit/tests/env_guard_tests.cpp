// Pointing the suite's environment at a sandbox and restoring it.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "env_var.hpp"
#include "frame_system.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"

using suite::ScopedEnvVar;
using testkit_tests::getenv_string;

namespace {

// Order matters: every EnvState below is matched to these names by index, so a version is always
// slot 2.
constexpr std::array<const char*, 3> GUARDED = {"VOR_HOME", "CLAUDE_PLUGIN_ROOT",
                                                "VOR_OVERRIDE_PKG_VERSION"};

using EnvState = std::array<std::optional<std::string>, 3>;

// An unset variable comes back as nullopt, which keeps it distinct from one set to an empty
// string.
EnvState read_guarded() {
  return {getenv_string(GUARDED[0]), getenv_string(GUARDED[1]), getenv_string(GUARDED[2])};
}

struct RestoreCase {
  const char* label;
  EnvState before;
  // With nullopt the guard must unset the variable for its lifetime, even where it was set before.
  std::optional<std::string_view> version;
  EnvState after;  // what the guard leaves behind
};

VOR_TEST("env_guard_sets_the_three_variables_and_restores_them") {
  // The environment belongs to the whole process, so the lock is held until every variable is
  // back.
  auto lock = harness::ENV_LOCK.lock();
  // The byte 0xFF occurs in no valid UTF-8 text.
  const std::string not_utf8 = "/home/\xFF";
  std::vector<RestoreCase> cases = {
      {"all unset", {}, "1.10.10", {}},
      {"all set", {"/h", "/p", "9.9.9"}, "1.10.10", {"/h", "/p", "9.9.9"}},
      {"version set, guard without version",
       {std::nullopt, std::nullopt, "9.9.9"},
       std::nullopt,
       {std::nullopt, std::nullopt, "9.9.9"}},
  };
  if (testkit_tests::ENVIRONMENT_HOLDS_BYTES) {
    // A value that is not UTF-8 counts as absent: removed, not restored.
    cases.push_back({"home not UTF-8",
                     {not_utf8, "/p", std::nullopt},
                     "1.10.10",
                     {std::nullopt, "/p", std::nullopt}});
  }
  for (const RestoreCase& c : cases) {
    // These three set up the case's starting state. They live outside the inner block, so the
    // guard's own restoring can be observed before they undo theirs.
    ScopedEnvVar home(GUARDED[0], c.before[0]);
    ScopedEnvVar root(GUARDED[1], c.before[1]);
    ScopedEnvVar version(GUARDED[2], c.before[2]);
    {
      suite::Sandbox sandbox;
      suite::EnvGuard guard(sandbox.path(), sandbox.path(), c.version);
      // For the case that starts with "9.9.9" and gives the guard no version, slot 2 is "9.9.9"
      // before, nullopt here and "9.9.9" again after.
      const EnvState during{suite::utf8_of(sandbox.path()), suite::utf8_of(sandbox.path()),
                            c.version ? std::optional<std::string>(*c.version) : std::nullopt};
      for (std::size_t i = 0; i < GUARDED.size(); ++i) {
        VOR_ASSERT_EQ(getenv_string(GUARDED[i]), during[i],
                      std::string(c.label) + " " + GUARDED[i]);
      }
    }
    // The guard is gone by now but the three ScopedEnvVar objects are not, so this reads what the
    // guard alone restored.
    const EnvState after = read_guarded();
    for (std::size_t i = 0; i < GUARDED.size(); ++i) {
      VOR_ASSERT_EQ(after[i], c.after[i], std::string(c.label) + " " + GUARDED[i]);
    }
  }
}

VOR_TEST("a_test_failing_half_way_leaves_environment_restored_and_sandbox_deleted") {
  auto lock = harness::ENV_LOCK.lock();
  ScopedEnvVar home(GUARDED[0], "/developer/home");
  ScopedEnvVar root(GUARDED[1], std::nullopt);
  ScopedEnvVar version(GUARDED[2], "0.1.0");
  const EnvState before = read_guarded();
  // Declared outside the try block so that the path is still known once the sandbox is destroyed.
  std::filesystem::path sandbox_path;
  try {
    suite::Sandbox sandbox;
    sandbox_path = sandbox.path();
    suite::EnvGuard guard(sandbox.path(), sandbox.path(), "1.10.10");
    // The failure is thrown while both objects are alive. Unwinding destroys the guard first and
    // the sandbox second.
    VOR_ASSERT_EQ(1, 2, "failing on purpose");
  } catch (const harness::Failure&) {
  }
  VOR_ASSERT(read_guarded() == before);
  VOR_ASSERT(!std::filesystem::exists(sandbox_path));
}

VOR_TEST("env_guard_reports_a_value_it_cannot_set") {
  auto lock = harness::ENV_LOCK.lock();
  ScopedEnvVar home(GUARDED[0], "/developer/home");
  ScopedEnvVar root(GUARDED[1], std::nullopt);
  ScopedEnvVar version(GUARDED[2], std::nullopt);
  // The length is given because a plain literal would end at the NUL and pass the settable value
  // "1.10". Four characters, the NUL and three more make 8.
  const std::string message = testkit_tests::failure_message_of(
      [] { suite::EnvGuard guard("/sandbox", "/sandbox", std::string_view("1.10\0.10", 8)); });
  VOR_ASSERT_MSG(
      message.starts_with("failed to set environment variable \"VOR_OVERRIDE_PKG_VERSION\" to "),
      message);
  // What the guard had changed before the failure is back.
  VOR_ASSERT(read_guarded() == EnvState({"/developer/home", std::nullopt, std::nullopt}));
}

}  // namespace
