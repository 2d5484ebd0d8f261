// What frame_child asks of the system, one source per system.
#pragma once

#include <cstdint>

namespace frame_child {

// The variable that holds the steps to take.
inline constexpr const char* STEPS_VARIABLE = "FRAME_CHILD_STEPS";
// How a failed step ends the program.
inline constexpr int FAILURE_EXIT_CODE = 125;

// Starts a copy of this program, `program` as it was started (argv[0]), that
// only sleeps for ten minutes, holding this one's standard streams, and yields
// its process id.
std::int64_t start_sleeper(const char* program);

// Ends this process by `signal`; POSIX only, Windows has no signals.
[[noreturn]] void end_by_signal(int signal);

}  // namespace frame_child
