#include "zem/version_lock.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

namespace zem {

VersionLock VersionLock::acquire(const std::filesystem::path& home,
                                 std::chrono::milliseconds timeout) {
  // Polling with a growing pause keeps the wait bounded without signals;
  // holders keep the lock for milliseconds. The clock starts at the first
  // refusal: a lock taken at once, the everyday case, never reads it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto out_of_time = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) {
      deadline = now + timeout;
    }
    return now >= *deadline;
  };
  auto pause = std::chrono::microseconds(200);
  while (true) {
    platform::ensure_directory(home);
    std::optional<platform::HomeLock> held = platform::HomeLock::try_lock(home);
    if (!held) {
      if (out_of_time()) {
        throw Error("another zem run has held the lock on " + platform::path_for_message(home) +
                    " for over " + std::to_string(timeout.count()) + " ms; nothing done this time");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20'000));
      continue;
    }
    // A lock on a home no longer at the path excludes nobody: a run that
    // opens the path now gets the other one. Start again on that one.
    if (held->still_at(home)) {
      return VersionLock(std::move(*held));
    }
    if (out_of_time()) {
      throw Error("the home " + platform::path_for_message(home) +
                  " kept being replaced for over " + std::to_string(timeout.count()) +
                  " ms; nothing done this time");
    }
  }
}

}  // namespace zem
