// The time a Stop hook may take. The host runs it at the end of every turn
// while the user waits, and kills a hook that outlives the timeout its plug-in
// declares (commonly 3 to 30 s). Every wait of a run draws on one deadline, so
// waits never add up: what cannot be done in time is left for a later turn.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace zem {

// A whole hook-idle run, from the moment the sentinel asks for more than the
// silent answer: far below a second, which a user does not notice at the end
// of a turn, and far inside the shortest timeout a plug-in declares.
inline constexpr std::chrono::milliseconds kHookIdleBudget{300};

// Past this a run that is still going (a blocking open inside SQLite, a hung
// file system) ends itself with one line and exit 0. Every instant of a run
// is crash-safe, so ending it anywhere loses nothing.
inline constexpr std::chrono::milliseconds kHookIdleHardDeadline{2'000};

// The shares of the budget, each from the moment its wait starts and none
// past the budget's end.
// The Stop-hook input: all waits for it (reading what a host writes, megabytes
// perhaps, is work, not a wait), and the longest pause between its pieces
// when the notice needs its session_id.
inline constexpr std::chrono::milliseconds kInputShare{200};
inline constexpr std::chrono::milliseconds kInputPause{100};
// Another run's home lock: about as long as a delivery takes. The holder, or a
// later turn, delivers.
inline constexpr std::chrono::milliseconds kHomeLockShare{120};
// Kept back at the end for what follows the last wait: the commit and the
// rename, or, when the spool stayed locked, the durable rewrite of the staged
// record that counts the refusal (two flushes, slow on a busy disk).
inline constexpr std::chrono::milliseconds kCommitReserve{150};

using Clock = std::chrono::steady_clock;

class RunBudget {
 public:
  explicit RunBudget(std::chrono::milliseconds total) : total_(total) {}

  // Starts the budget now unless it started already.
  void start() {
    if (!end_) {
      end_ = Clock::now() + total_;
    }
  }

  // When a wait of at most `share` that starts at `now` must end: never after
  // the budget's end less `reserve`. Starts the budget if need be.
  Clock::time_point until(Clock::time_point now, std::chrono::milliseconds share,
                          std::chrono::milliseconds reserve = std::chrono::milliseconds(0)) {
    start();
    return std::min(now + share, *end_ - reserve);
  }

  // The budget's end less `reserve`. Starts the budget if need be.
  Clock::time_point end(std::chrono::milliseconds reserve = std::chrono::milliseconds(0)) {
    start();
    return *end_ - reserve;
  }

  std::chrono::milliseconds total() const { return total_; }

 private:
  std::chrono::milliseconds total_;
  std::optional<Clock::time_point> end_;
};

}  // namespace zem
