// The per-test temporary directory.
#include <filesystem>
#include <fstream>
#include <string>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/env_lock.hpp"
#include "harness/registry.hpp"
#include "host_system.hpp"
#include "sandbox.hpp"
#include "test_support.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using suite::contains;
using suite::ScopedEnvVar;
using testkit_tests::failure_message_of;

namespace {

// Accepts ".tmp" followed by exactly six ASCII letters or digits: ".tmpA1b2C3" passes,
// ".tmp-12345" fails at the hyphen.
bool has_sandbox_name(const fs::path& path) {
  const std::string name = suite::utf8_of(path.filename());
  if (name.size() != 10 || !name.starts_with(".tmp")) {
    return false;
  }
  for (char c : name.substr(4)) {
    // Plain ranges keep the check independent of the locale and valid for negative char values.
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) {
      return false;
    }
  }
  return true;
}

VOR_TEST("sandboxes_are_fresh_distinct_and_deleted_with_their_contents") {
  auto lock = harness::ENV_LOCK.lock();
  fs::path first_path;
  {
    suite::Sandbox first;
    // Copied out so that the path can still be checked after the sandbox has gone.
    first_path = first.path();
    VOR_ASSERT(first_path.is_absolute());
    VOR_ASSERT(has_sandbox_name(first_path));
    VOR_ASSERT(fs::is_directory(first_path));
    fs::create_directories(first_path / "brevan" / "p");
    // A file two directories down means that deletion has to be recursive.
    std::ofstream(first_path / "brevan" / "p" / "spool.db") << "x";
    {
      // Created while the first still exists, so the two need different names.
      suite::Sandbox second;
      VOR_ASSERT_NE(suite::utf8_of(second.path()), suite::utf8_of(first_path));
      VOR_ASSERT(fs::is_empty(second.path()));
    }
  }
  VOR_ASSERT(!fs::exists(first_path));
}

VOR_TEST("sandbox_lies_in_the_temp_directory_made_absolute") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox outer;
  fs::create_directory(outer.path() / "tmp");
  const fs::path cwd = fs::current_path();
  // On Windows the temporary directory may lie on another drive than the
  // current directory, where no relative path leads: then it is named whole.
  const fs::path relative = fs::relative(outer.path() / "tmp", cwd);
  // fs::relative gives an empty path when no relative one exists.
  const fs::path named = relative.empty() ? outer.path() / "tmp" : relative;
  // Set only after outer exists, so just inner is affected. Destruction runs backwards: inner goes
  // first, then the variable is restored, then outer removes the tree.
  ScopedEnvVar tmpdir(suite::TEMP_DIRECTORY_VARIABLE, suite::utf8_of(named));
  suite::Sandbox inner;
  VOR_ASSERT(inner.path().is_absolute());
  // Compares the directories themselves, not their spelling, so symbolic links or ".." parts do
  // not matter.
  VOR_ASSERT(fs::equivalent(inner.path().parent_path(), outer.path() / "tmp"));
}

VOR_TEST("sandbox_creation_errors_name_the_directory") {
  auto lock = harness::ENV_LOCK.lock();
  suite::Sandbox outer;
  const fs::path missing = outer.path() / "missing";
  {
    // The inner block limits the broken setting to this half of the test.
    ScopedEnvVar tmpdir(suite::TEMP_DIRECTORY_VARIABLE, suite::utf8_of(missing));
    const std::string message = failure_message_of([] { suite::Sandbox sandbox; });
    // The directory's name as the message quotes it, up to the random part.
    const std::string quoted = harness::debug_repr(suite::utf8_of(missing / ".tmp"));
    // Dropping the closing quote leaves a prefix: a text ending in /.tmp" becomes one ending in
    // /.tmp, which a longer name such as .tmpA1b2C3 still contains.
    VOR_ASSERT_MSG(contains(message, quoted.substr(0, quoted.size() - 1)), message);
    VOR_ASSERT_MSG(contains(message, "No such file or directory"), message);
  }
  // Every name taken: only then "too many temporary files exist".
  fs::create_directory(outer.path() / "taken");
  // The name source returns "taken" on every call, so each attempt collides with the directory
  // just made.
  const std::string message = failure_message_of(
      [&] { suite::create_unique_directory(outer.path(), [] { return std::string("taken"); }); });
  VOR_ASSERT_MSG(contains(message, "too many temporary files exist"), message);
  VOR_ASSERT_MSG(contains(message, harness::debug_repr(suite::utf8_of(outer.path()))), message);
}

struct KeepCase {
  // nullopt runs the case with the variable unset.
  std::optional<std::string> keep_variable;
  bool failing;
  bool kept;
};

VOR_TEST("failing_sandbox_is_kept_only_when_asked") {
  auto lock = harness::ENV_LOCK.lock();
  // Keeping needs both the value "1" and a failure: a passing test cleans up even with "1", and
  // "0" counts as not asked.
  const KeepCase cases[] = {
      {"1", true, true},
      {"1", false, false},
      {std::nullopt, true, false},
      {"0", true, false},
  };
  for (const KeepCase& c : cases) {
    ScopedEnvVar keep("VOR_KEEP_SANDBOX", c.keep_variable);
    fs::path path;
    try {
      suite::Sandbox sandbox;
      path = sandbox.path();
      if (c.failing) {
        // The throw makes the sandbox's destructor run during unwinding; in the passing case it
        // runs at the normal end of the block.
        harness::fail("failing on purpose");
      }
    } catch (const harness::Failure&) {
    }
    const std::string label = c.keep_variable.value_or("unset") + (c.failing ? " failing" : "");
    VOR_ASSERT_EQ(fs::exists(path), c.kept, label);
    // The kept directory has to be deleted by the test itself. For the other cases the path is
    // already gone, which remove_all does not treat as an error.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace
