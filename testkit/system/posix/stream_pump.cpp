#include "stream_pump.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace suite {

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;

// Keeps SIGPIPE blocked on this thread while a write may hit a pipe whose
// reader is gone, and discards the SIGPIPE such a write raises, so that the
// EPIPE result alone reports it, whatever the process's SIGPIPE disposition.
class SigpipeShield {
 public:
  SigpipeShield() {
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &sigpipe, &previous_mask_) == 0;
  }
  ~SigpipeShield() {
    if (!blocked_) {
      return;
    }
    if (raised_ && !was_pending_) {
      sigset_t sigpipe;
      sigemptyset(&sigpipe);
      sigaddset(&sigpipe, SIGPIPE);
      // Taken only when pending, so sigwait returns at once (sigtimedwait
      // with no wait would do both, but macOS lacks it).
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        int taken = 0;
        sigwait(&sigpipe, &taken);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  SigpipeShield(const SigpipeShield&) = delete;
  SigpipeShield& operator=(const SigpipeShield&) = delete;

  void note_epipe() noexcept { raised_ = true; }

 private:
  sigset_t previous_mask_{};
  bool blocked_ = false;
  bool was_pending_ = false;
  bool raised_ = false;
};

int milliseconds_until(StreamPump::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - StreamPump::Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

}  // namespace

StreamPump::StreamPump(UniqueFd stdin_write, std::optional<std::string> stdin_bytes,
                       UniqueFd stdout_read, UniqueFd stderr_read)
    : stdin_(std::move(stdin_write)),
      stdin_bytes_(stdin_bytes.value_or(std::string())),
      stdout_(std::move(stdout_read)),
      stderr_(std::move(stderr_read)) {
  if (stdin_bytes_.empty()) {
    stdin_.reset();
  }
}

bool StreamPump::pump_until(Clock::time_point deadline) {
  while (!finished()) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    const auto watch = [&](const UniqueFd& fd, short events) {
      if (fd) {
        fds[count++] = pollfd{fd.get(), events, 0};
      }
    };
    watch(stdin_, POLLOUT);
    watch(stdout_, POLLIN);
    watch(stderr_, POLLIN);
    const int ready = ::poll(fds.data(), count, milliseconds_until(deadline));
    if (ready < 0 && errno != EINTR) {
      // Cannot happen with valid descriptors; give up on the pipes rather than spin.
      abandon();
      return false;
    }
    if (ready <= 0) {
      if (Clock::now() >= deadline) {
        return false;
      }
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (stdin_ && fds[i].fd == stdin_.get()) {
        write_some();
      } else if (stdout_ && fds[i].fd == stdout_.get()) {
        read_some(stdout_, stdout_bytes_, stdout_error_);
      } else if (stderr_ && fds[i].fd == stderr_.get()) {
        read_some(stderr_, stderr_bytes_, stderr_error_);
      }
    }
  }
  return true;
}

bool StreamPump::finished() const noexcept {
  return !stdin_ && !stdout_ && !stderr_;
}

void StreamPump::abandon() noexcept {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
}

void StreamPump::write_some() {
  SigpipeShield shield;
  while (stdin_written_ < stdin_bytes_.size()) {
    const ssize_t written = ::write(stdin_.get(), stdin_bytes_.data() + stdin_written_,
                                    stdin_bytes_.size() - stdin_written_);
    if (written > 0) {
      stdin_written_ += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    }
    // The child will not take the rest (typically EPIPE: it exited without
    // reading); its exit status and output tell the story.
    if (written < 0 && errno == EPIPE) {
      shield.note_epipe();
    }
    break;
  }
  stdin_.reset();
}

void StreamPump::read_some(UniqueFd& fd, std::string& buffer, std::optional<int>& error) {
  // One read per wake-up, so that a fast stream cannot starve the others.
  char chunk[READ_CHUNK];
  ssize_t got = 0;
  do {
    got = ::read(fd.get(), chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    buffer.append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0) {
    fd.reset();
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    error = errno;
    buffer.clear();
    fd.reset();
  }
}

}  // namespace suite
