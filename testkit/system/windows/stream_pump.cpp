#include "stream_pump.hpp"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace suite {

namespace {

constexpr DWORD READ_CHUNK = 64 * 1024;
constexpr std::size_t WRITE_CHUNK = 1024 * 1024;
// How often abandon() repeats its cancel, for a thread that was between two
// calls the first time.
constexpr auto CANCEL_RETRY = std::chrono::milliseconds(10);

HANDLE handle_of(const UniqueFd& fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
}

// A reader that went away ends the input; the child's exit status and output
// tell the story.
void write_all(HANDLE pipe, const std::string& bytes, const std::atomic<bool>& abandoned) {
  std::size_t written = 0;
  while (written < bytes.size() && !abandoned) {
    const auto chunk = static_cast<DWORD>(std::min(bytes.size() - written, WRITE_CHUNK));
    DWORD count = 0;
    if (::WriteFile(pipe, bytes.data() + written, chunk, &count, nullptr) == 0) {
      return;
    }
    written += count;
  }
}

// Reads to the end of the pipe. A failed read empties the capture; a read
// cancelled by abandon() keeps it.
std::optional<int> read_all(HANDLE pipe, std::string& buffer, const std::atomic<bool>& abandoned) {
  std::vector<char> chunk(READ_CHUNK);
  while (!abandoned) {
    DWORD got = 0;
    if (::ReadFile(pipe, chunk.data(), READ_CHUNK, &got, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED) {
        return std::nullopt;
      }
      buffer.clear();
      return static_cast<int>(error);
    }
    // A zero-byte read is a writer's zero-byte write; the end is ERROR_BROKEN_PIPE.
    buffer.append(chunk.data(), got);
  }
  return std::nullopt;
}

}  // namespace

struct StreamPump::Workers {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::atomic<bool> abandoned = false;
  // The workers' own handles, for cancelling a call they are blocked in.
  std::vector<HANDLE> thread_handles;
  std::vector<std::thread> threads;

  // Runs `work` on a thread of its own, which owns `fd` and closes it when done.
  void start(UniqueFd fd, std::function<void(HANDLE)> work) {
    {
      const std::lock_guard lock(mutex);
      ++running;
    }
    threads.emplace_back([this, fd = std::move(fd), work = std::move(work)]() mutable {
      HANDLE self = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                            &self, 0, FALSE, DUPLICATE_SAME_ACCESS) != 0) {
        const std::lock_guard lock(mutex);
        thread_handles.push_back(self);
      }
      work(handle_of(fd));
      fd.reset();
      const std::lock_guard lock(mutex);
      --running;
      changed.notify_all();
    });
  }
};

StreamPump::StreamPump(UniqueFd stdin_write, std::optional<std::string> stdin_bytes,
                       UniqueFd stdout_read, UniqueFd stderr_read)
    : workers_(std::make_unique<Workers>()), stdin_bytes_(stdin_bytes.value_or(std::string())) {
  Workers& workers = *workers_;
  if (stdin_write && !stdin_bytes_.empty()) {
    workers.start(std::move(stdin_write),
                  [this](HANDLE pipe) { write_all(pipe, stdin_bytes_, workers_->abandoned); });
  }
  // Without input bytes stdin_write closes here, so the child reads an empty input.
  if (stdout_read) {
    workers.start(std::move(stdout_read), [this](HANDLE pipe) {
      stdout_error_ = read_all(pipe, stdout_bytes_, workers_->abandoned);
    });
  }
  if (stderr_read) {
    workers.start(std::move(stderr_read), [this](HANDLE pipe) {
      stderr_error_ = read_all(pipe, stderr_bytes_, workers_->abandoned);
    });
  }
}

StreamPump::~StreamPump() {
  abandon();
  for (std::thread& thread : workers_->threads) {
    thread.join();
  }
  for (HANDLE handle : workers_->thread_handles) {
    ::CloseHandle(handle);
  }
}

bool StreamPump::pump_until(Clock::time_point deadline) {
  std::unique_lock lock(workers_->mutex);
  const auto done = [&] { return workers_->running == 0; };
  if (deadline == Clock::time_point::max()) {
    workers_->changed.wait(lock, done);
    return true;
  }
  return workers_->changed.wait_until(lock, deadline, done);
}

bool StreamPump::finished() const noexcept {
  const std::lock_guard lock(workers_->mutex);
  return workers_->running == 0;
}

void StreamPump::abandon() noexcept {
  Workers& workers = *workers_;
  workers.abandoned = true;
  std::unique_lock lock(workers.mutex);
  while (workers.running > 0) {
    for (HANDLE thread : workers.thread_handles) {
      ::CancelSynchronousIo(thread);
    }
    workers.changed.wait_for(lock, CANCEL_RETRY, [&] { return workers.running == 0; });
  }
}

}  // namespace suite
