// The JSON object a host writes to a Stop hook's standard input.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zem {

struct StopHookInput {
  std::optional<std::string> session_id;  // absent when missing, null or empty
  bool stop_hook_active = false;
};

// The most a Stop-hook input may hold; a host sends a few hundred bytes.
inline constexpr std::size_t kStopHookInputLimit = 1024 * 1024;

// How long a host may take to write its input.
inline constexpr std::chrono::milliseconds kStopHookInputDeadline{5'000};

// One read of the input into the buffer, waiting until the time point at
// most (platform::kWithoutWaiting: not at all): the count read (0 only at the
// end), or nothing when the time ran out. platform::read_standard_input is
// the one zem uses.
using ReadWithin = std::function<std::optional<std::size_t>(std::span<char>,
                                                            std::chrono::steady_clock::time_point)>;

// Reads through `read` until the input holds one complete JSON value (a host
// may keep the pipe open after writing it) or reaches its end, up to
// kStopHookInputLimit bytes. The first read only looks; the reads after it
// take `deadline` at most, all together. Bytes after the value are not read.
// Throws Error on a read error, a larger input or a passed deadline.
std::string read_stop_hook_input(const ReadWithin& read,
                                 std::chrono::milliseconds deadline = kStopHookInputDeadline);

// read_stop_hook_input from standard input, whether it blocks or not.
std::string read_stop_hook_input();

// Parses the input. Members other than session_id and stop_hook_active are
// ignored. Throws Error, naming the problem but never quoting the input, when
// it is not UTF-8 JSON, not an object, or a known member has the wrong type.
StopHookInput parse_stop_hook_input(std::string_view bytes);

}  // namespace zem
