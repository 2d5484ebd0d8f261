#include "zem/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "program_name.hpp"
#include "system_error.hpp"
#include "zem/error.hpp"

namespace zem::platform {

using posix::throw_errno;

void prepare_process() noexcept {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open returns the lowest free descriptor, which is `fd` itself: every
    // lower one is open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::close(opened);
      break;
    }
  }
  // A closed reader of standard error must not turn a diagnostic into a fatal
  // signal; the failed write is reported as an error instead.
  std::signal(SIGPIPE, SIG_IGN);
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

std::optional<std::size_t> read_standard_input(std::span<char> buffer,
                                               std::chrono::steady_clock::time_point give_up_at) {
  while (true) {
    // Waiting before every read keeps a pipe its writer holds open, and a
    // non-blocking input, from stalling the run past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up_at - std::chrono::steady_clock::now());
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno("waiting for standard input", errno);
    }
    if (ready == 0) {
      return std::nullopt;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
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
