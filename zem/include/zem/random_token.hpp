// Unpredictable names: per-run temporary files and delivery generations.
#pragma once

#include <cstddef>
#include <string>

namespace zem {

// `bytes` random bytes from the system as lower-case hex (2 * bytes characters).
// Throws Error when the system has none to give.
std::string random_hex(std::size_t bytes);

}  // namespace zem
