// The process-wide lock that makes test bodies touching the process
// environment mutually exclusive.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace harness {

// A mutex that records that a holder failed while holding it, like a
// poisoning mutex, but whose acquisition always succeeds: nothing consults the
// mark, so one failing test never makes a later test fail.
class PoisonableMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), exceptions_at_entry_(std::uncaught_exceptions()) {
      owner_->mutex_.lock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      // Released while a failure is propagating: mark the lock poisoned.
      if (std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_relaxed);
      }
      owner_->mutex_.unlock();
    }

   private:
    PoisonableMutex* owner_;
    int exceptions_at_entry_;
  };

  [[nodiscard]] Guard lock() { return Guard(*this); }
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Declared in the order tests must take it: first thing in every test body,
// before the sandbox and the environment guard, so it is released last.
inline PoisonableMutex ENV_LOCK;

}  // namespace harness
