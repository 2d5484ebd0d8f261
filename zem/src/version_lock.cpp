#include "zem/version_lock.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

#include "zem/error.hpp"
#include "zem/platform/file.hpp"
#include "zem/platform/process.hpp"

namespace zem {

VersionLock VersionLock::acquire(
    const std::filesystem::path& home, std::chrono::milliseconds timeout,
    std::optional<std::chrono::steady_clock::time_point> no_later_than) {
  // Polling with a growing pause keeps the wait bounded without signals;
  // holders keep the lock for milliseconds. The clock starts at the first
  // refusal: a lock taken at once, the everyday case, never reads it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::steady_clock::time_point first_refusal;
  const auto out_of_time = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) {
      first_refusal = now;
      deadline = now + timeout;
      if (no_later_than && *no_later_than < *deadline) {
        deadline = no_later_than;
      }
    }
    return now >= *deadline;
  };
  auto pause = std::chrono::microseconds(200);
  while (true) {
    platform::ensure_directory(home);
    std::optional<platform::HomeLock> held = platform::HomeLock::try_lock(home);
    if (!held) {
      if (out_of_time()) {
        const auto waited = std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - first_refusal),
            std::chrono::milliseconds(0));
        throw VersionLockBusy("another zem run held the lock on " +
                              platform::path_for_message(home) + " throughout a wait of " +
                              std::to_string(waited.count()) + " ms; nothing done this time");
      }
      // Never past the deadline: the wait is all that was allowed.
      const auto left = *deadline - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
      pause = std::min(pause * 2, std::chrono::microseconds(10'000));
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
