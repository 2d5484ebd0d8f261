// Feeds a child's standard input and drains its standard output and error at
// the same time (on the calling thread on POSIX, on one thread per pipe on
// Windows), so that neither side can block the other whatever the amounts.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "unique_fd.hpp"

namespace suite {

class StreamPump {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the suite's ends of the three pipes (non-blocking on POSIX). Without input
  // bytes the input pipe is closed at once, so the child reads an empty input.
  StreamPump(UniqueFd stdin_write, std::optional<std::string> stdin_bytes, UniqueFd stdout_read,
             UniqueFd stderr_read);

  // Moves bytes until every pipe is closed (true) or `deadline` passes (false).
  // A failed or refused input write drops the rest of the input; a failed
  // output read empties that capture (see the *_read_error accessors).
  bool pump_until(Clock::time_point deadline);
  bool finished() const noexcept;
  // Gives up on the pipes still open; what was read is kept.
  void abandon() noexcept;

  const std::string& stdout_bytes() const noexcept { return stdout_bytes_; }
  const std::string& stderr_bytes() const noexcept { return stderr_bytes_; }
  std::optional<int> stdout_read_error() const noexcept { return stdout_error_; }
  std::optional<int> stderr_read_error() const noexcept { return stderr_error_; }

 private:
#ifdef _WIN32
  // Windows cannot poll pipes: one thread per open pipe moves its bytes, and
  // the outputs and errors below are the threads' until finished() or
  // abandon() says they are done.
 public:
  ~StreamPump();
  StreamPump(const StreamPump&) = delete;
  StreamPump& operator=(const StreamPump&) = delete;

 private:
  struct Workers;
  std::unique_ptr<Workers> workers_;
  std::string stdin_bytes_;
#else
  void write_some();
  static void read_some(UniqueFd& fd, std::string& buffer, std::optional<int>& error);

  UniqueFd stdin_;
  std::string stdin_bytes_;
  std::size_t stdin_written_ = 0;
  UniqueFd stdout_;
  UniqueFd stderr_;
#endif
  std::string stdout_bytes_;
  std::string stderr_bytes_;
  std::optional<int> stdout_error_;
  std::optional<int> stderr_error_;
};

}  // namespace suite
