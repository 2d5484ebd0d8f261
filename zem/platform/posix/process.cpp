#include "zem/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "program_name.hpp"
#include "system_error.hpp"
#include "zem/error.hpp"

namespace zem::platform {

using posix::throw_errno;

void prepare_process() noexcept {
  // One look at all three: poll reports a closed descriptor as POLLNVAL,
  // whatever the events asked for, and waits for nothing.
  std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
  while (::poll(standard.data(), standard.size(), 0) < 0 && errno == EINTR) {
  }
  for (const pollfd& stream : standard) {
    if ((stream.revents & POLLNVAL) == 0) {
      continue;
    }
    // open returns the lowest free descriptor, which is this one: every
    // lower one is open by now.
    const int opened = ::open("/dev/null", stream.fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != stream.fd) {
      ::close(opened);
      break;
    }
  }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (!arguments.empty()) {
    posix::keep_program_name(arguments.front());
  }
  return arguments;
}

namespace posix {

namespace {

std::string& program_name() {
  static std::string name;
  return name;
}

}  // namespace

void keep_program_name(std::string name) {
  program_name() = std::move(name);
}

const std::string& kept_program_name() {
  return program_name();
}

}  // namespace posix

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // POSIX paths are bytes; zem's text is those bytes.
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.native();
}

unsigned long process_id() noexcept {
  return static_cast<unsigned long>(::getpid());
}

void fill_random(std::span<unsigned char> bytes) {
  // getentropy hands out at most 256 bytes a call.
  constexpr std::size_t kMostPerCall = 256;
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), kMostPerCall);
    if (::getentropy(bytes.data(), count) != 0) {
      throw_errno("drawing random bytes", errno);
    }
    bytes = bytes.subspan(count);
  }
}

namespace {

// What is left until `give_up_at`, in whole milliseconds, for poll.
int milliseconds_left(std::chrono::steady_clock::time_point give_up_at) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      give_up_at - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

std::optional<std::size_t> read_standard_input(std::span<char> buffer,
                                               std::chrono::steady_clock::time_point give_up_at) {
  // Waiting before every read keeps a pipe its writer holds open, and a
  // non-blocking input, from stalling the run past the deadline. The first
  // look waits for nothing: a host writes its input before it starts the
  // hook, and input already there needs no clock.
  std::optional<int> wait;
  while (true) {
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, wait.value_or(0));
    if (ready < 0 && errno != EINTR) {
      throw_errno("waiting for standard input", errno);
    }
    if (ready == 0 && wait) {
      return std::nullopt;
    }
    if (ready <= 0) {
      // A read that only looks reads no clock.
      wait = give_up_at == kWithoutWaiting ? 0 : milliseconds_left(give_up_at);
      continue;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        wait = give_up_at == kWithoutWaiting ? 0 : milliseconds_left(give_up_at);
        continue;
      }
      throw_errno("reading standard input", errno);
    }
    return static_cast<std::size_t>(got);
  }
}

namespace {

// Writes all of `bytes` to `fd`; the errno of a failed write, or 0.
int write_all_to(int fd, std::string_view bytes) noexcept {
  // A closed reader must turn a write into an error, not a fatal signal.
  // Only the standard streams can be pipes to zem, and every write to them
  // comes here; a silent run, which writes nothing, never pays for it.
  static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace

void write_standard_output(std::string_view bytes) {
  if (const int error_number = write_all_to(STDOUT_FILENO, bytes); error_number != 0) {
    throw_errno("writing standard output", error_number);
  }
}

void write_standard_error(std::string_view bytes) noexcept {
  // Best effort: a diagnostic that cannot be written must not end the run.
  (void)write_all_to(STDERR_FILENO, bytes);
}

}  // namespace zem::platform
