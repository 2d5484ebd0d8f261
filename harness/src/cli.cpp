/*
 * Turns command-line arguments into CliOptions in two passes. The first, collect, matches
 * arguments against the kOptions table and stores their raw values by table index, refusing
 * unknown options, missing values and repeats. The second, parse_command_line, looks options up by
 * name, checks the values and applies rules that span several options. Bad user input surfaces as
 * CliError from either pass. The thread count is settled separately by resolve_thread_count, which
 * takes the finished options and may consult the environment.
 */
#include "cli.hpp"

#include <array>
#include <cstdlib>
#include <limits>

#include "available_parallelism.hpp"

namespace harness::detail {
namespace {

// One accepted option, as getopts-style parsers describe them.
struct OptionSpec {
  std::string_view long_name;  // empty for short-only options
  char short_name;             // 0 when there is none
  bool takes_value;
  bool repeatable;
};

// A row's position is also its index in Occurrences::values, so both arrays share this size. The
// table drives recognition only; a new option also needs a lookup in parse_command_line and its
// own lines in usage_text.
constexpr std::array<OptionSpec, 14> kOptions{{
    {"include-ignored", 0, false, false},
    {"ignored", 0, false, false},
    {"list", 0, false, false},
    {"help", 'h', false, false},
    {"no-capture", 0, false, false},
    {"nocapture", 0, false, false},
    {"test-threads", 0, true, false},
    {"skip", 0, true, true},
    {"quiet", 'q', false, false},
    {"exact", 0, false, false},
    {"color", 0, true, false},
    {"format", 0, true, false},
    {"show-output", 0, false, false},
    {"", 'Z', true, false},
}};

// The name used for lookups and in the repeat error: the long name if there is one, so -h is found
// as "help", while the short-only option is found as "Z".
std::string display_name(const OptionSpec& option) {
  return option.long_name.empty() ? std::string(1, option.short_name)
                                  : std::string(option.long_name);
}

// The raw result of the first pass: every occurrence of every option.
struct Occurrences {
  // A flag without a value is stored as an empty string, so presence is judged by the number of
  // entries and not by their content.
  std::array<std::vector<std::string>, kOptions.size()> values;
  std::vector<std::string> free;

  bool present(std::string_view name) const { return !of(name).empty(); }
  const std::vector<std::string>& of(std::string_view name) const {
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
      if (display_name(kOptions[i]) == name)
        return values[i];
    }
    // The names passed in are literals in parse_command_line, so this signals a mismatch with the
    // table and not a user mistake; hence it is not a CliError.
    throw std::logic_error("unknown option name");
  }
  std::optional<std::string> value(std::string_view name) const {
    const auto& all = of(name);
    if (all.empty())
      return std::nullopt;
    // Taking the first entry loses nothing for options that collect limits to one. The repeatable
    // "skip" is read through of() instead.
    return all.front();
  }
};

std::optional<std::size_t> find_long(std::string_view name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    // The empty check keeps the short-only row from matching an empty name, which an argument such
    // as "--=x" produces.
    if (!kOptions[i].long_name.empty() && kOptions[i].long_name == name)
      return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_short(char name) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].short_name == name)
      return i;
  }
  return std::nullopt;
}

Occurrences collect(const std::vector<std::string_view>& args) {
  Occurrences found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      // Everything after a bare "--" is a filter, even if it looks like an option.
      for (++i; i < args.size(); ++i)
        found.free.emplace_back(args[i]);
      // Leaves the loop instead of returning, so the repeat check below still covers the options
      // given before the "--".
      break;
    }
    if (arg.size() > 2 && arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      const std::size_t equals = body.find('=');
      // Without an equals sign the count is npos and substr yields the whole body. Only the first
      // sign splits: "--skip=a=b" gives the name "skip" and the value "a=b".
      const std::string_view name = body.substr(0, equals);
      const auto index = find_long(name);
      if (!index)
        throw CliError("Unrecognized option: '" + std::string(name) + "'");
      const OptionSpec& option = kOptions[*index];
      if (equals != std::string_view::npos) {
        if (!option.takes_value) {
          throw CliError("Option '" + std::string(name) + "' does not take an argument");
        }
        // The value may be empty, as in "--skip="; whether that is acceptable is left to the later
        // parsing.
        found.values[*index].emplace_back(body.substr(equals + 1));
      } else if (option.takes_value) {
        if (i + 1 >= args.size()) {
          throw CliError("Argument to option '" + std::string(name) + "' missing");
        }
        // The next argument is taken whatever it looks like, so "--skip --list" skips tests by the
        // text "--list" and does not list. Advancing i keeps it from being read again.
        found.values[*index].emplace_back(args[++i]);
      } else {
        found.values[*index].emplace_back();
      }
      continue;
    }
    // A lone "-" fails the size test and falls through to the filters.
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A cluster of short options such as -qh; a value-taking one ends it.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const auto index = find_short(arg[k]);
        if (!index)
          throw CliError("Unrecognized option: '" + std::string(1, arg[k]) + "'");
        if (!kOptions[*index].takes_value) {
          found.values[*index].emplace_back();
          continue;
        }
        // The rest of the cluster is the value if there is any, else the next argument: "-Zabc"
        // and "-Z abc" both store "abc".
        if (k + 1 < arg.size()) {
          found.values[*index].emplace_back(arg.substr(k + 1));
        } else if (i + 1 < args.size()) {
          found.values[*index].emplace_back(args[++i]);
        } else {
          throw CliError("Argument to option '" + std::string(1, arg[k]) + "' missing");
        }
        // The remaining characters, if any, were the value, so they must not be read as further
        // short options.
        break;
      }
      continue;
    }
    found.free.emplace_back(arg);
  }
  // Counting by row makes "-q --quiet" a repeat, since both spellings share one row. "--no-capture
  // --nocapture" passes because those are two rows.
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (!kOptions[i].repeatable && found.values[i].size() > 1) {
      throw CliError("Option '" + display_name(kOptions[i]) + "' given more than once");
    }
  }
  return found;
}

// Parses a positive count; `error` receives the reason in the words Rust's
// integer parser uses, which libtest quotes in its messages.
std::optional<std::size_t> parse_count(std::string_view text, std::string& error) {
  std::string_view digits = text;
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  // Tests the original text and not the digits, so that an empty string and a lone "+" get
  // different reasons.
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  if (digits.empty()) {
    error = "invalid digit found in string";
    return std::nullopt;
  }
  std::size_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      return std::nullopt;
    }
    const auto digit = static_cast<std::size_t>(c - '0');
    // Checks before multiplying, because unsigned overflow would wrap silently. If the maximum
    // were 255, 25 followed by 5 passes as 25 <= 250 / 10, while 25 followed by 6 is refused as
    // 249 / 10 is 24.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      error = "number too large to fit in target type";
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::size_t parse_test_threads(std::string_view text) {
  std::string error;
  const auto count = parse_count(text, error);
  if (!count) {
    throw CliError("argument for --test-threads must be a number > 0 (error: " + error + ")");
  }
  if (*count == 0)
    throw CliError("argument for --test-threads must not be 0");
  return *count;
}

ColorChoice parse_color(const std::optional<std::string>& text) {
  if (!text || *text == "auto")
    return ColorChoice::Auto;
  if (*text == "always")
    return ColorChoice::Always;
  if (*text == "never")
    return ColorChoice::Never;
  throw CliError("argument for --color must be auto, always, or never (was " + *text + ")");
}

OutputFormat parse_format(const std::optional<std::string>& text, bool quiet) {
  // An explicit format wins over quiet: "-q --format=json" gives Json, and quiet matters only when
  // no format was named.
  if (!text)
    return quiet ? OutputFormat::Terse : OutputFormat::Pretty;
  if (*text == "pretty")
    return OutputFormat::Pretty;
  if (*text == "terse")
    return OutputFormat::Terse;
  if (*text == "json")
    return OutputFormat::Json;
  if (*text == "junit")
    return OutputFormat::Junit;
  throw CliError("argument for --format must be pretty, terse, json or junit (was " + *text + ")");
}

}  // namespace

CliOptions parse_command_line(const std::vector<std::string_view>& args) {
  const Occurrences found = collect(args);
  CliOptions options;
  // Help returns before values are checked, so "--help --color=blue" shows help. Errors found by
  // collect, such as an unknown option, are still thrown first.
  if (found.present("help")) {
    options.help = true;
    return options;
  }
  // -Z unstable-options is accepted for Rust users' muscle memory; nothing
  // here is gated behind it.
  if (const auto z = found.value("Z"); z && *z != "unstable-options") {
    throw CliError("Unrecognized option to `Z`");
  }
  const bool include_ignored = found.present("include-ignored");
  const bool only_ignored = found.present("ignored");
  if (include_ignored && only_ignored) {
    throw CliError("the options --include-ignored and --ignored are mutually exclusive");
  }
  options.run_ignored = include_ignored ? RunIgnored::Yes
                        : only_ignored  ? RunIgnored::Only
                                        : RunIgnored::No;
  options.filters = found.free;
  options.exact = found.present("exact");
  options.skip = found.of("skip");
  options.list = found.present("list");
  if (const auto threads = found.value("test-threads")) {
    options.test_threads = parse_test_threads(*threads);
  }
  options.show_output = found.present("show-output");
  options.deprecated_nocapture = found.present("nocapture");
  // Either spelling turns capturing off; the deprecated one is also recorded by itself so that its
  // use can be told apart.
  options.no_capture = found.present("no-capture") || options.deprecated_nocapture;
  options.color = parse_color(found.value("color"));
  options.format = parse_format(found.value("format"), found.present("quiet"));
  return options;
}

std::size_t resolve_thread_count(const CliOptions& options) {
  // The option is already validated and returns first, so a malformed variable goes unnoticed when
  // --test-threads is given.
  if (options.test_threads)
    return *options.test_threads;
  if (const char* value = std::getenv("VOR_TEST_THREADS")) {
    std::string error;
    const auto count = parse_count(value, error);
    // A variable that is set but empty is an error too, not the same as unset: parse_count refuses
    // the empty string.
    if (!count || *count == 0) {
      throw CliError(std::string("VOR_TEST_THREADS is `") + value +
                     "`, should be a positive integer.");
    }
    return *count;
  }
  return available_parallelism();
}

std::string usage_text(std::string_view program) {
  std::string text = "Usage: ";
  text += program;
  // Fixed text, not built from kOptions, so it has to be edited along with the table. It ends with
  // its own newline.
  text += R"( [OPTIONS] [FILTERS...]

Options:
        --include-ignored 
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --list          List all tests
    -h, --help          Display this message
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --nocapture     the same as --no-capture (deprecated)
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colorize if stdout is a tty and tests are run
                        on serially (default);
                        always = always colorize output;
                        never = never colorize output;
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = Print verbose output;
                        terse = Display one character per test;
                        json = Output a json document;
                        junit = Output a JUnit document
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Accepted and ignored: every option is always enabled


The FILTER string is tested against the name of all tests, and only those
tests whose names contain the filter are run. Multiple filter strings may
be passed, which will run all tests matching any of the filters.

By default, all tests are run in parallel. This can be altered with the
--test-threads flag or the VOR_TEST_THREADS environment variable when running
tests (set it to 1).

By default, the tests are run in alphabetical order.

All tests have their standard output captured by default; it is shown for
failing tests only. This can be overridden with the --no-capture flag, or
--show-output to see the output of passing tests as well.
)";
  return text;
}

}  // namespace harness::detail
