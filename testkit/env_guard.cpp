/*
 * Swaps three environment variables for the lifetime of an object. The constructor saves the old
 * values first and then assigns the new ones in a fixed order. The destructor assigns the saved
 * values back, and either fails the test or prints the error, depending on whether a new exception
 * is already unwinding.
 */
#include "env_guard.hpp"

#include <array>
#include <exception>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "harness/output.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

namespace {

constexpr const char* HOME_VARIABLE = "VOR_HOME";
constexpr const char* PLUGIN_ROOT_VARIABLE = "CLAUDE_PLUGIN_ROOT";
constexpr const char* VERSION_VARIABLE = "VOR_OVERRIDE_PKG_VERSION";

std::optional<std::string> read_text_variable(const char* name) {
  std::optional<std::string> value = read_env_var(name);
  if (!value || !is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

EnvGuard::EnvGuard(const std::filesystem::path& home, const std::filesystem::path& plugin_root,
                   std::optional<std::string_view> version, harness::SourceLocation where)
    : previous_home_(read_text_variable(HOME_VARIABLE)),
      previous_plugin_root_(read_text_variable(PLUGIN_ROOT_VARIABLE)),
      previous_version_(read_text_variable(VERSION_VARIABLE)),
      exceptions_at_creation_(std::uncaught_exceptions()),
      where_(where) {
  // The three arrays run in parallel: index i picks a variable, its new value and its saved one,
  // so their order must match.
  const std::array<const char*, 3> names{HOME_VARIABLE, PLUGIN_ROOT_VARIABLE, VERSION_VARIABLE};
  const std::array<std::optional<std::string>, 3> values{
      utf8_of(home), utf8_of(plugin_root),
      version ? std::optional<std::string>(*version) : std::nullopt};
  const std::array<const std::optional<std::string>*, 3> previous{
      &previous_home_, &previous_plugin_root_, &previous_version_};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // If the third assignment fails, i is 2 and entries 0 and 1 go back to their saved values.
    if (std::optional<std::string> error = assign_env_var(names[i], values[i])) {
      // The destructor will not run: undo what was changed so far.
      for (std::size_t j = 0; j < i; ++j) {
        (void)assign_env_var(names[j], *previous[j]);
      }
      harness::fail(std::move(*error), where_);
    }
  }
}

EnvGuard::~EnvGuard() noexcept(false) {
  std::optional<std::string> first_error;
  // Keeps going after a failure, so one variable that cannot be restored does not stop the others;
  // only the first message is kept.
  const auto restore = [&first_error](const char* name, const std::optional<std::string>& value) {
    std::optional<std::string> error = assign_env_var(name, value);
    if (error && !first_error) {
      first_error = std::move(error);
    }
  };
  restore(HOME_VARIABLE, previous_home_);
  restore(PLUGIN_ROOT_VARIABLE, previous_plugin_root_);
  restore(VERSION_VARIABLE, previous_version_);
  if (!first_error) {
    return;
  }
  // Compared with the count at construction, not with zero: a guard built while one exception was
  // in flight stores 1, and 1 here still means a normal exit.
  if (std::uncaught_exceptions() > exceptions_at_creation_) {
    harness::print_line(*first_error);
    return;
  }
  harness::fail(std::move(*first_error), where_);
}

}  // namespace suite
