// Threads and CPUs as only Linux tells them: thread ids, thread names, the
// affinity mask, and the CPU quota of the process's cgroups.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "available_parallelism.hpp"
#include "platform.hpp"

namespace harness::detail::platform {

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

// This process's cgroup v2 directory: the "0::PATH" line of /proc/self/cgroup
// under the usual mount point.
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

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(::gettid());
}

void name_current_thread(std::string_view name) {
  // Linux keeps 15 bytes of a thread's name.
  const std::string text(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), text.c_str());
}

std::size_t cpus_allowed() {
  std::size_t count = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  if (const std::optional<std::size_t> limit = cgroup_cpu_limit()) {
    count = std::min(count, *limit);
  }
  return count;
}

}  // namespace harness::detail::platform
