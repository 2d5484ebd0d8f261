/*
 * Locates the zem executable and builds the commands that run it, each layer adding to the one
 * below. The lookup takes the path from the environment, or else looks beside the running test,
 * and reports a path that is no regular file as a value; built_zem turns that value into a test
 * failure. zem_command then puts an optional runner in front and an optional time limit on the
 * run, and the functions built on it add the Stop-hook environment and the hook's argument. The
 * caller's source location travels down through the lookups, so a failure points at the test.
 */
#include "zem_command.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "env_var.hpp"
#include "harness/assert.hpp"
#include "host_system.hpp"
#include "text.hpp"

namespace suite {

namespace {

constexpr std::string_view BIN_EXE_PREFIX = "VOR_BIN_EXE_";
constexpr const char* ZEM_PATH_VARIABLE = "VOR_BIN_EXE_zem";
constexpr const char* RUNNER_VARIABLE = "VOR_TEST_RUNNER";
constexpr const char* TIMEOUT_VARIABLE = "VOR_TEST_CHILD_TIMEOUT";
// A week: anything longer is surely a typo.
constexpr double MAX_TIMEOUT_SECONDS = 7 * 24 * 3600;

// Only the part before the equals sign is kept: VOR_BIN_EXE_a=/x/a yields VOR_BIN_EXE_a, and the
// values stay out of the message.
std::vector<std::string> set_bin_exe_variables() {
  std::vector<std::string> names;
  for (const std::string& entry : process_environment()) {
    const std::string_view text(entry);
    if (text.starts_with(BIN_EXE_PREFIX)) {
      names.emplace_back(text.substr(0, text.find('=')));
    }
  }
  return names;
}

[[noreturn]] void fail_no_candidate(const std::filesystem::path& beside,
                                    harness::SourceLocation where) {
  std::string message = std::string(ZEM_PATH_VARIABLE) + " is not set and there is no " +
                        harness::debug_repr(utf8_of(beside)) + "; ";
  const std::vector<std::string> names = set_bin_exe_variables();
  // Tells two mistakes apart: no variable at all points to a test started outside the build, while
  // a list of others shows that only zem's is absent.
  if (names.empty()) {
    message +=
        "no VOR_BIN_EXE_ variable is set at all: this lookup only works in an integration test "
        "run by the build, which sets VOR_BIN_EXE_<name> for each executable";
  } else {
    message += "VOR_BIN_EXE_ variables set:";
    for (const std::string& name : names) {
      message += " " + name;
    }
  }
  harness::fail(std::move(message), where);
}

// Symbolic links are followed, so a link to a regular file passes. A path that cannot be examined
// keeps the system's own error.
std::variant<std::filesystem::path, ZemNotFound> require_regular_file(std::filesystem::path path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) {
    return ZemNotFound{std::move(path), error};
  }
  if (std::filesystem::is_regular_file(status)) {
    return path;
  }
  // A path of the wrong kind comes with no system error, so one is chosen: a directory gets its
  // own code, and anything else, such as a socket, counts as no such file.
  const auto reason = std::filesystem::is_directory(status)
                          ? std::make_error_code(std::errc::is_a_directory)
                          : std::make_error_code(std::errc::no_such_file_or_directory);
  return ZemNotFound{std::move(path), reason};
}

std::optional<std::chrono::milliseconds> child_time_limit(harness::SourceLocation where) {
  const std::optional<std::string> text = read_env_var(TIMEOUT_VARIABLE);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  const char* value = text->c_str();
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // The whole text must parse: "5s" stops at the s and fails. strtod also accepts "nan", for which
  // both range comparisons are false, so isfinite has to catch it.
  if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > MAX_TIMEOUT_SECONDS) {
    harness::fail(std::string(TIMEOUT_VARIABLE) +
                      " must be a positive number of seconds, got: " + harness::debug_repr(value),
                  where);
  }
  // Rounded up so that a tiny positive limit never becomes zero: 0.0001 seconds is 0.1 ms and
  // gives 1 ms, while 1.5 seconds gives 1500 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

}  // namespace

std::string ZemNotFound::diagnostic() const {
  return "no zem executable at " + harness::debug_repr(utf8_of(path)) + ": " + os_error_text(error);
}

// Both /b/deps/t and /b/t lead to the directory /b, so a test in either place gets the same
// answer. Nothing is checked on disk here.
std::filesystem::path zem_path_beside(const std::filesystem::path& running_executable) {
  std::filesystem::path dir = running_executable.parent_path();
  if (dir.filename() == "deps") {
    dir = dir.parent_path();
  }
  return dir / executable_file_name("zem");
}

std::variant<std::filesystem::path, ZemNotFound> locate_zem_executable_for(
    const std::filesystem::path& running_executable, harness::SourceLocation where) {
  if (const std::optional<std::string> from_build = read_env_var(ZEM_PATH_VARIABLE)) {
    return require_regular_file(path_from_utf8(*from_build));
  }
  std::filesystem::path candidate = zem_path_beside(running_executable);
  std::error_code error;
  // A neighbour that is missing, or whose check fails, ends the test here; one that exists but is
  // no regular file goes on and comes back as ZemNotFound.
  if (!std::filesystem::exists(candidate, error)) {
    fail_no_candidate(candidate, where);
  }
  return require_regular_file(std::move(candidate));
}

std::variant<std::filesystem::path, ZemNotFound> locate_zem_executable(
    harness::SourceLocation where) {
  // The build's variable first: where only it names zem, the running
  // executable is not looked for.
  if (const std::optional<std::string> from_build = read_env_var(ZEM_PATH_VARIABLE)) {
    return require_regular_file(path_from_utf8(*from_build));
  }
  return locate_zem_executable_for(running_executable(where), where);
}

std::filesystem::path built_zem(harness::SourceLocation where) {
  std::variant<std::filesystem::path, ZemNotFound> located = locate_zem_executable(where);
  if (const ZemNotFound* not_found = std::get_if<ZemNotFound>(&located)) {
    harness::fail("zem binary must be built: " + not_found->diagnostic(), where);
  }
  return std::move(std::get<std::filesystem::path>(located));
}

CliCommand zem_command(harness::SourceLocation where) {
  const std::filesystem::path zem = built_zem(where);

  std::optional<CliCommand> command;
  const std::optional<std::string> runner = read_env_var(RUNNER_VARIABLE);
  if (runner && !runner->empty()) {
    // Split at every single space, as the build's runner convention has it.
    std::vector<std::string> words;
    std::string_view rest(*runner);
    for (std::size_t space = rest.find(' '); space != std::string_view::npos;
         space = rest.find(' ')) {
      words.emplace_back(rest.substr(0, space));
      rest.remove_prefix(space + 1);
    }
    // The text after the last space, or all of it when there is none, so words is never empty and
    // front() is valid. Two spaces in a row leave an empty word, which is passed on as an empty
    // argument.
    words.emplace_back(rest);
    command.emplace(path_from_utf8(words.front()));
    for (std::size_t i = 1; i < words.size(); ++i) {
      command->add_arg(words[i]);
    }
    // Added after the runner's own words, so arguments that a caller adds later land behind zem's
    // path and belong to zem.
    command->add_arg(utf8_of(zem));
    // A memory checker's report would otherwise be lost behind a test that
    // only says "exit status: 99".
    command->report_stderr_on_failure(std::string(RUNNER_VARIABLE) + "=" + *runner);
  } else {
    command.emplace(zem);
  }
  if (const std::optional<std::chrono::milliseconds> limit = child_time_limit(where)) {
    command->set_time_limit(*limit);
  }
  return std::move(*command);
}

CliCommand& set_stop_hook_environment(CliCommand& command, const std::filesystem::path& home) {
  const std::string home_text = utf8_of(home);
  command.set_env("VOR_HOME", home_text)
      .set_env("CLAUDE_PLUGIN_ROOT", home_text)
      .set_env("HOME", home_text)
      .set_env("USERPROFILE", home_text)
      .set_env("VOR_OVERRIDE_PKG_VERSION", "1.10.10")
      .set_env("VOR_TRAMPOLINE_GUARD", "1");
  for (const std::string_view name : kHostSessionVariables) {
    command.remove_env(std::string(name));
  }
  return command;
}

CliCommand zem_command_for_home(const std::filesystem::path& home, harness::SourceLocation where) {
  CliCommand command = zem_command(where);
  set_stop_hook_environment(command, home);
  return command;
}

CliCommand hook_idle_command(const std::filesystem::path& home, harness::SourceLocation where) {
  CliCommand command = zem_command_for_home(home, where);
  command.add_arg("hook-idle");
  return command;
}

}  // namespace suite
