/*
 * Reads a CPU quota as a whole number of CPUs, and picks a default thread count from the
 * platform's figure, then the standard library's, then 1.
 */
#include "available_parallelism.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <thread>

#include "platform.hpp"

namespace harness {

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check refuses text such as "100x".
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::size_t> cpu_max_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> quota = parse_number(text.substr(0, space));
  const std::optional<std::uint64_t> period = parse_number(text.substr(space + 1));
  if (!quota || !period || *period == 0) {
    return std::nullopt;  // "max": no limit
  }
  // Integer division rounds down: 150000 over 100000 gives 1, and 50000 over 100000 gives 0, which
  // max raises to 1.
  return static_cast<std::size_t>(std::max<std::uint64_t>(*quota / *period, 1));
}

std::size_t available_parallelism() {
  std::size_t count = detail::platform::cpus_allowed();
  if (count == 0) {
    count = std::thread::hardware_concurrency();
  }
  return std::max<std::size_t>(count, 1);
}

}  // namespace harness
