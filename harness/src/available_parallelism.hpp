// How many test threads run by default.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace harness {

// The CPUs this process may run on (its affinity mask), capped on Linux by
// the CPU quota of its cgroup v2 and of each cgroup above it, at least 1:
// what Rust's std::thread::available_parallelism counts. hardware_concurrency()
// counts every online CPU, however few of them a container or `taskset` allows.
std::size_t available_parallelism();

// The whole CPUs a cgroup v2 `cpu.max` text ("QUOTA PERIOD", or "max PERIOD"
// for none) allows, rounded down and at least 1; nullopt when it sets no
// limit or cannot be read.
std::optional<std::size_t> cpu_max_limit(std::string_view text);

}  // namespace harness
