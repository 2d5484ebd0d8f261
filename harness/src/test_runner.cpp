#include "test_runner.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform.hpp"
#include "test_invocation.hpp"

namespace harness::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Test threads hand their results to the runner's thread through this queue.
class CompletionQueue {
 public:
  void push(std::size_t id, CompletedTest test) {
    {
      const std::lock_guard lock(mutex_);
      done_.emplace_back(id, std::move(test));
    }
    ready_.notify_one();
  }

  // The next completed test, or nothing once `deadline` has passed.
  std::optional<std::pair<std::size_t, CompletedTest>> pop(
      std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto has_result = [this] { return !done_.empty(); };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_result))
        return std::nullopt;
    } else {
      ready_.wait(lock, has_result);
    }
    auto next = std::move(done_.front());
    done_.pop_front();
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<std::size_t, CompletedTest>> done_;
};

CompletedTest run_on_this_thread(const TestEntry& test, bool capture) {
  platform::name_current_thread(test.desc.name);
  try {
    return invoke_test(test, capture);
  } catch (const std::exception& error) {
    // Only the harness itself can get here (say, out of memory while
    // recording output); the test is still reported, not lost.
    return CompletedTest{test.desc, {ResultKind::Failed, error.what()}, {}, {}};
  }
}

// A running test that has not yet been warned about.
struct SlowWatch {
  std::size_t id;
  const TestDesc* desc;
  Clock::time_point deadline;
};

}  // namespace

void run_tests(std::span<const TestEntry> tests, const RunnerConfig& config,
               RunObserver& observer) {
  // The queue outlives the threads, which are joined when `running` goes.
  CompletionQueue queue;
  std::map<std::size_t, std::jthread> running;
  std::deque<SlowWatch> watches;  // in deadline order: all share one threshold
  std::size_t next = 0;
  std::size_t pending = 0;

  while (pending > 0 || next < tests.size()) {
    while (pending < config.threads && next < tests.size()) {
      const std::size_t id = next++;
      const TestEntry& test = tests[id];
      observer.started(test.desc);
      if (test.desc.ignore) {
        queue.push(id, CompletedTest{test.desc, {ResultKind::Ignored, {}}, {}, {}});
      } else {
        running.emplace(id, std::jthread([&queue, &test, id, capture = config.capture] {
                          queue.push(id, run_on_this_thread(test, capture));
                        }));
        watches.push_back({id, &test.desc, Clock::now() + config.slow_threshold});
      }
      ++pending;
    }

    std::optional<std::pair<std::size_t, CompletedTest>> completed;
    while (!completed) {
      completed =
          queue.pop(watches.empty() ? std::nullopt : std::optional(watches.front().deadline));
      const auto now = Clock::now();
      while (!watches.empty() && watches.front().deadline <= now) {
        const SlowWatch watch = watches.front();
        watches.pop_front();
        const bool reported = completed && completed->first == watch.id;
        if (!reported)
          observer.still_running(*watch.desc);
      }
    }

    const auto& [id, test] = *completed;
    if (const auto thread = running.find(id); thread != running.end()) {
      thread->second.join();
      running.erase(thread);
    }
    std::erase_if(watches, [id = id](const SlowWatch& watch) { return watch.id == id; });
    observer.finished(test);
    --pending;
  }
}

}  // namespace harness::detail
