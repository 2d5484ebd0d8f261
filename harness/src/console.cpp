#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform.hpp"

namespace harness::detail {
namespace {

std::mutex& stream_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& first_stdout_error() {
  static std::string error;
  return error;
}

thread_local std::string* t_capture = nullptr;

// Writes and flushes under the stream lock; returns the error text, if any.
std::string write_locked(std::FILE* stream, std::string_view text) {
  if (text.empty())
    return {};
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
  if (written != text.size() || std::fflush(stream) != 0) {
    const int error = errno;
    std::clearerr(stream);
    return platform::write_error_text(error);
  }
  return {};
}

}  // namespace

void write_stdout(std::string_view text) {
  const std::lock_guard lock(stream_mutex());
  std::string error = write_locked(stdout, text);
  if (!error.empty() && first_stdout_error().empty())
    first_stdout_error() = std::move(error);
}

void write_stderr(std::string_view text) {
  const std::lock_guard lock(stream_mutex());
  // Standard error is where failures to write are reported; nothing is left
  // to tell when it fails itself.
  (void)write_locked(stderr, text);
}

std::string stdout_error() {
  const std::lock_guard lock(stream_mutex());
  return first_stdout_error();
}

CaptureScope::CaptureScope(std::string& sink) : previous_(t_capture) {
  t_capture = &sink;
}
CaptureScope::~CaptureScope() {
  t_capture = previous_;
}

std::string* current_capture() noexcept {
  return t_capture;
}

}  // namespace harness::detail
