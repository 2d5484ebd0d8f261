#include "zem/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "zem/error.hpp"

namespace zem {

BoundedReader::BoundedReader(int fd, std::size_t limit, std::string_view what, Source source)
    : fd_(fd), limit_(limit), what_(what), source_(source) {}

std::string_view BoundedReader::next(std::span<char> buffer) {
  if (done_ || buffer.empty()) {
    return {};
  }
  // One byte past the limit tells `limit` bytes from more.
  const std::size_t want = std::min(buffer.size(), limit_ + 1 - total_);
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer.data(), want);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    const int error_number = errno;
    done_ = true;
    throw_errno("reading " + std::string(what_), error_number);
  }
  auto count = static_cast<std::size_t>(got);
  total_ += count;
  if (total_ > limit_) {
    count -= total_ - limit_;
    total_ = limit_;
    truncated_ = true;
    done_ = true;
  } else if (count == 0 || (source_ == Source::RegularFile && count < want)) {
    done_ = true;
  }
  return {buffer.data(), count};
}

BoundedRead read_up_to(int fd, std::size_t limit, std::string_view what, Source source) {
  BoundedReader reader(fd, limit, what, source);
  BoundedRead result;
  // Reads land on the stack and only what arrived is appended: most inputs
  // read this way are a few dozen bytes, and zero-filling a heap buffer sized
  // for a larger read would cost more than the reads themselves.
  std::array<char, 4096> chunk;
  for (std::string_view bytes = reader.next(chunk); !bytes.empty(); bytes = reader.next(chunk)) {
    result.bytes.append(bytes);
  }
  result.truncated = reader.truncated();
  return result;
}

void write_all(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno(std::string("writing ") + std::string(what), errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

namespace {

UniqueFd require_regular(UniqueFd fd, std::string_view what) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    throw_errno(std::string("examining ") + std::string(what), errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error(std::string(what) + " is not a regular file");
  }
  return fd;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

UniqueFd open_regular_file(const std::filesystem::path& path, LinkPolicy links) {
  const int flags = kReadFlags | (links == LinkPolicy::Refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) {
    if (errno == ENOENT) {
      return fd;
    }
    throw_errno("opening " + path.string(), errno);
  }
  return require_regular(std::move(fd), path.string());
}

UniqueFd open_regular_file_at(int dir_fd, const char* name, std::string_view what) {
  UniqueFd fd(::openat(dir_fd, name, kReadFlags | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT) {
      return fd;
    }
    throw_errno(std::string("opening ") + std::string(what), errno);
  }
  return require_regular(std::move(fd), what);
}

void ensure_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno == ENOENT) {
      throw Error("cannot create " + dir.string() + ": its parent directory does not exist");
    }
    throw_errno("creating directory " + dir.string(), errno);
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    throw_errno("examining " + dir.string(), errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw Error(dir.string() + " exists and is not a directory");
  }
}

void require_absent_or_regular(const std::filesystem::path& path, std::string_view what) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw_errno("examining " + std::string(what) + " " + path.string(), errno);
  }
  if (S_ISLNK(info.st_mode)) {
    throw Error(std::string(what) + " " + path.string() +
                " is a symbolic link; zem does not follow links inside the home");
  }
  if (!S_ISREG(info.st_mode)) {
    throw Error(std::string(what) + " " + path.string() + " is not a regular file");
  }
}

void sync_directory(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw_errno("opening directory " + dir.string(), errno);
  }
  if (::fsync(fd.get()) != 0) {
    throw_errno("flushing directory " + dir.string(), errno);
  }
}

}  // namespace zem
