// The process's standard streams as the harness writes to them: every write
// goes out whole and at once, so lines from concurrent tests never interleave
// mid-write, and a failed write is remembered instead of lost.
#pragma once

#include <string>
#include <string_view>

namespace harness::detail {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// The first error met writing standard output, or empty when all went well.
std::string stdout_error();

// While alive, `write_out` on this thread appends to `sink` instead of
// writing to standard output.
class CaptureScope {
 public:
  explicit CaptureScope(std::string& sink);
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
  ~CaptureScope();

 private:
  std::string* previous_;
};

// The capture buffer of the calling thread, or null when not capturing.
std::string* current_capture() noexcept;

}  // namespace harness::detail
