// The random seed of a stress test: VOR_STRESS_SEED when set, else a fresh
// one. Failure messages name it so that a failing run can be replayed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace stress {

inline std::uint64_t stress_seed() {
  if (const char* text = std::getenv("VOR_STRESS_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
}

inline std::string seed_note(std::uint64_t seed) {
  return " (VOR_STRESS_SEED=" + std::to_string(seed) + ")";
}

}  // namespace stress
