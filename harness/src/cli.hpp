// The harness's command line, parsed the way Rust's libtest parses its own.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness::detail {

enum class RunIgnored { No, Yes, Only };
enum class ColorChoice { Auto, Always, Never };
enum class OutputFormat { Pretty, Terse, Json, Junit };

struct CliOptions {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  bool list = false;
  RunIgnored run_ignored = RunIgnored::No;
  std::optional<std::size_t> test_threads;
  bool show_output = false;
  bool no_capture = false;
  bool deprecated_nocapture = false;  // --nocapture was used
  ColorChoice color = ColorChoice::Auto;
  OutputFormat format = OutputFormat::Pretty;
  bool help = false;
};

// Invalid command line or environment; what() is the text after "error: ".
class CliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws CliError.
CliOptions parse_command_line(const std::vector<std::string_view>& args);

// --test-threads, else VOR_TEST_THREADS, else the available parallelism, else
// 1. Throws CliError when the variable is not a positive integer.
std::size_t resolve_thread_count(const CliOptions& options);

// The text printed by --help.
std::string usage_text(std::string_view program);

}  // namespace harness::detail
