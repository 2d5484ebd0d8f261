// What the harness needs from the operating system, one folder per system
// (system/posix/platform.cpp with system/linux/platform_threads.cpp or,
// elsewhere and in POSIX-only builds, system/posix/platform_threads.cpp;
// system/windows/platform.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harness::detail::platform {

// Once, before any output: a write to a pipe whose reader went away must fail
// and be reported, not end the process; bytes go out as written.
void prepare_process();

// The text for a failed write to a standard stream, given the errno it left.
std::string write_error_text(int error);

// Whether standard output is a terminal that shows colour escapes.
bool stdout_shows_colour();

// The system's id of the calling thread, as failure reports show it.
std::uint64_t current_thread_id();

// Names the calling thread for debuggers, where the system allows it.
void name_current_thread(std::string_view name);

// The CPUs this process may run on (its affinity, capped by its CPU quota
// where the system has one), or 0 when unknown.
std::size_t cpus_allowed();

}  // namespace harness::detail::platform
