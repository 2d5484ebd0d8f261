/*
 * Picks the concrete formatter for the chosen output format and hands it just the settings it
 * uses: colour for pretty and terse, the suite name for JUnit.
 */
#include "formatter.hpp"

#include "json_formatter.hpp"
#include "junit_formatter.hpp"
#include "pretty_formatter.hpp"
#include "terse_formatter.hpp"

namespace harness::detail {

std::unique_ptr<Formatter> make_formatter(const FormatterConfig& config) {
  switch (config.format) {
    case OutputFormat::Pretty:
      return std::make_unique<PrettyFormatter>(config.use_color, config.multithreaded);
    case OutputFormat::Terse:
      return std::make_unique<TerseFormatter>(config.use_color);
    case OutputFormat::Json:
      return std::make_unique<JsonFormatter>();
    case OutputFormat::Junit:
      return std::make_unique<JunitFormatter>(config.suite_name);
  }
  // Reached when `format` holds a value outside the enum.
  throw std::logic_error("unknown output format");
}

}  // namespace harness::detail
