// The JSON object a host writes to a Stop hook's standard input.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem/stop_hook_scanner.hpp"

namespace zem {

struct StopHookInput {
  std::optional<std::string> session_id;  // absent when missing, null or empty
  bool stop_hook_active = false;
};

// One read of the input into the buffer, waiting until the time point at
// most (platform::kWithoutWaiting: not at all): the count read (0 only at the
// end), or nothing when the time ran out. platform::read_standard_input is
// the one zem uses.
using ReadWithin = std::function<std::optional<std::size_t>(std::span<char>,
                                                            std::chrono::steady_clock::time_point)>;

// How long a read of the input may wait for what the host writes: for each
// piece at most `per_piece`, all waits together at most `in_all` (reading
// what comes does not count). The clock is read only when a read must wait.
struct InputWaits {
  std::chrono::milliseconds per_piece;
  std::chrono::milliseconds in_all;
};

// The input as it is read: everything a host writes is taken, the first JSON
// value checked and what zem needs of it kept, so a host's write never meets
// a closed pipe, whatever the input's size.
class StopHookReader {
 public:
  explicit StopHookReader(ReadWithin read);

  // Reads what is there without waiting, then waits as `waits` allow while
  // the value is not complete. Stops at the input's end, or once the value
  // is complete and nothing more is there. Throws Error on a read error.
  void read(const InputWaits& waits);

  // Reads what has come since, without waiting (a host may still be writing
  // after the value). Never throws.
  void take_what_is_there() noexcept;

  // The input's members; throws Error when it is not complete (naming the
  // time it was waited for), not JSON, or not what zem reads.
  StopHookInput input() const;

 private:
  ReadWithin read_;
  StopHookScanner scanner_;
  bool ended_ = false;
  // The wait that ran out, and which of the bounds ended it.
  std::optional<std::chrono::milliseconds> waited_out_;
  enum class Bound { PerPiece, InAll } bound_ = Bound::InAll;
};

// A reader of standard input, whether it blocks or not.
StopHookReader standard_input_reader();

// The members of a whole input in memory (see StopHookReader::input).
StopHookInput parse_stop_hook_input(std::string_view bytes);

}  // namespace zem
