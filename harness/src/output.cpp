// The output facility of a running test: captured per test by the runner,
// straight to standard output otherwise.
#include "harness/output.hpp"

#include <string>

#include "console.hpp"

namespace harness {

void write_out(std::string_view text) {
  if (std::string* sink = detail::current_capture()) {
    sink->append(text);
  } else {
    detail::write_stdout(text);
  }
}

void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_out(text);
}

}  // namespace harness
