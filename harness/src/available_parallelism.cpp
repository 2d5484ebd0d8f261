#include "available_parallelism.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform.hpp"

namespace harness {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::size_t affinity_cpus() {
  if (const std::size_t allowed = detail::platform::cpus_allowed(); allowed > 0) {
    return allowed;
  }
  return std::thread::hardware_concurrency();
}

// This process's cgroup v2 directory: the "0::PATH" line of /proc/self/cgroup
// under the usual mount point. Where there is no such file (systems other than
// Linux), no quota applies.
std::optional<std::filesystem::path> own_cgroup() {
  const std::optional<std::string> table = read_small_file("/proc/self/cgroup");
  if (!table) {
    return std::nullopt;
  }
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("0::/")) {
      return std::filesystem::path("/sys/fs/cgroup") / line.substr(4);
    }
  }
  return std::nullopt;
}

// The smallest quota on the way from the process's cgroup up to the root:
// every level caps the ones below it.
std::optional<std::size_t> cgroup_cpu_limit() {
  const std::optional<std::filesystem::path> own = own_cgroup();
  if (!own) {
    return std::nullopt;
  }
  std::optional<std::size_t> limit;
  const std::filesystem::path root("/sys/fs/cgroup");
  for (std::filesystem::path dir = own->lexically_normal();; dir = dir.parent_path()) {
    if (const std::optional<std::string> text = read_small_file(dir / "cpu.max")) {
      if (const std::optional<std::size_t> level = cpu_max_limit(*text)) {
        limit = std::min(limit.value_or(*level), *level);
      }
    }
    if (dir == root || dir == dir.parent_path() || !dir.string().starts_with(root.string())) {
      break;
    }
  }
  return limit;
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
  return static_cast<std::size_t>(std::max<std::uint64_t>(*quota / *period, 1));
}

std::size_t available_parallelism() {
  std::size_t count = affinity_cpus();
  if (const std::optional<std::size_t> limit = cgroup_cpu_limit()) {
    count = std::min(count, *limit);
  }
  return std::max<std::size_t>(count, 1);
}

}  // namespace harness
