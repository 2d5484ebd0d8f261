// The output facility of a running test. What a test writes here is kept with
// the test and shown only when it fails (or with --show-output); with
// --no-capture it goes straight to the process's standard output.
#pragma once

#include <string_view>

namespace harness {

// Writes `text` as it stands to the test's captured standard output.
void write_out(std::string_view text);

// Writes `line` followed by one line feed.
void print_line(std::string_view line);

}  // namespace harness
