/*
 * Runs zem for a given home and returns its captured output, and checks separately that a text
 * consists of nothing but whole diagnostic lines.
 */
#include "zem_process.hpp"

#include <utility>

#include "harness/assert.hpp"
#include "zem_command.hpp"

namespace stress {

suite::CliOutput run_zem_captured(const std::filesystem::path& home,
                                  const std::vector<std::string>& args, std::string_view input,
                                  const std::map<std::string, std::string>& env,
                                  harness::SourceLocation where) {
  suite::CliCommand command = suite::zem_command_for_home(home, where);
  for (const std::string& arg : args) {
    command.add_arg(arg);
  }
  // Comes after the kit's own settings, so a caller's VOR_HOME wins.
  for (const auto& [name, value] : env) {
    command.set_env(name, value);
  }
  command.set_stdin(std::string(input));
  return suite::run_or_fail(command, "zem subprocess", where);
}

bool all_lines_are_diagnostics(std::string_view text) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    // For "zem: a\nzem: b" the second pass finds no line feed and fails; empty text passes.
    if (!text.starts_with("zem: ") || newline == std::string_view::npos) {
      return false;
    }
    text.remove_prefix(newline + 1);
  }
  return true;
}

}  // namespace stress
