/*
 * Moves whole files through raw POSIX descriptors, retrying interrupted calls; the reader turns a
 * failure into missing bytes, while the writer reports it through harness::fail.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "harness/assert.hpp"

namespace stress {

std::string read_bytes(const std::filesystem::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return bytes;
  }
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // End of file and a real error both stop the loop, so a read that fails midway still returns
    // the bytes got so far.
    if (got <= 0) {
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    harness::fail("creating " + path.string() + ": " + std::generic_category().message(errno));
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      // close may overwrite errno, so the code is kept first.
      const int error_number = errno;
      ::close(fd);
      harness::fail("writing " + path.string() + ": " +
                    std::generic_category().message(error_number));
    }
    // A write may take fewer bytes than offered, so the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

}  // namespace stress
