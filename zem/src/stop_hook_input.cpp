#include "zem/stop_hook_input.hpp"

#include <algorithm>
#include <array>

#include "zem/error.hpp"
#include "zem/platform/process.hpp"

namespace zem {

namespace {

using Clock = std::chrono::steady_clock;

// Large enough that a megabyte input takes few reads.
constexpr std::size_t kChunkSize = 64 * 1024;

StopHookInput members_of(const StopHookScanner& scanner) {
  StopHookScanner::Members members = scanner.members();
  return {std::move(members.session_id), members.stop_hook_active};
}

}  // namespace

StopHookReader::StopHookReader(ReadWithin read) : read_(std::move(read)) {}

void StopHookReader::read(const InputWaits& waits) {
  // On the stack, left uninitialised: only the bytes a read brings are
  // touched, and nothing is allocated.
  std::array<char, kChunkSize> chunk;
  // Only time spent waiting counts: a host writing megabytes keeps the
  // input coming, and reading it is work, bounded by the hard deadline.
  Clock::duration waited{};
  std::optional<Clock::time_point> wait_started;
  // The first reads only look: a host writes its input before or as it
  // starts the hook, and input already there needs no clock.
  Clock::time_point give_up_at = platform::kWithoutWaiting;
  while (!ended_) {
    std::optional<std::size_t> got;
    try {
      got = read_(chunk, give_up_at);
    } catch (const Error& error) {
      throw Error(std::string("the Stop-hook input: ") + error.what());
    }
    if (wait_started) {
      waited += Clock::now() - *wait_started;
      wait_started.reset();
    }
    if (got) {
      if (*got == 0) {
        ended_ = true;
        scanner_.finish();
        return;
      }
      scanner_.feed(std::string_view(chunk.data(), *got));
      give_up_at = platform::kWithoutWaiting;
      continue;
    }
    // Nothing there. A complete value (or one that is not JSON) needs
    // nothing more: stop without waiting.
    if (scanner_.complete() || scanner_.failed()) {
      return;
    }
    if (give_up_at != platform::kWithoutWaiting) {
      waited_out_ = bound_ == Bound::InAll ? waits.in_all : waits.per_piece;
      return;
    }
    const Clock::duration left = waits.in_all - waited;
    if (left <= Clock::duration::zero()) {
      bound_ = Bound::InAll;
      waited_out_ = waits.in_all;
      return;
    }
    // Which bound ends this wait names it, should it run out.
    bound_ = left <= waits.per_piece ? Bound::InAll : Bound::PerPiece;
    const Clock::time_point now = Clock::now();
    give_up_at = now + std::min<Clock::duration>(left, waits.per_piece);
    wait_started = now;
  }
}

void StopHookReader::take_what_is_there() noexcept {
  std::array<char, kChunkSize> chunk;
  try {
    while (!ended_) {
      const std::optional<std::size_t> got = read_(chunk, platform::kWithoutWaiting);
      if (!got) {
        return;
      }
      if (*got == 0) {
        ended_ = true;
        scanner_.finish();
        return;
      }
      scanner_.feed(std::string_view(chunk.data(), *got));
    }
  } catch (const std::exception&) {
    // What is left unread only matters to a host still writing.
  }
}

StopHookInput StopHookReader::input() const {
  if (!scanner_.complete() && !scanner_.failed() && waited_out_) {
    if (bound_ == Bound::PerPiece) {
      throw Error("the Stop-hook input was not complete: nothing more came within " +
                  std::to_string(waited_out_->count()) + " ms");
    }
    throw Error("the Stop-hook input was not complete within " +
                std::to_string(waited_out_->count()) + " ms");
  }
  return members_of(scanner_);
}

StopHookReader standard_input_reader() {
  return StopHookReader(platform::read_standard_input);
}

StopHookInput parse_stop_hook_input(std::string_view bytes) {
  StopHookScanner scanner;
  scanner.feed(bytes);
  scanner.finish();
  return members_of(scanner);
}

}  // namespace zem
