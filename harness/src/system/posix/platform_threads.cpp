// Threads and CPUs with POSIX calls only, for systems without the Linux
// calls of system/linux/platform_threads.cpp.
#include <pthread.h>

#include <cstring>
#include <functional>
#include <thread>

#include "platform.hpp"

namespace harness::detail::platform {

std::uint64_t current_thread_id() {
  // POSIX keeps pthread_t opaque; its bytes, where they fit, are as unique.
  const pthread_t self = ::pthread_self();
  if constexpr (sizeof self <= sizeof(std::uint64_t)) {
    std::uint64_t id = 0;
    std::memcpy(&id, &self, sizeof self);
    return id;
  } else {
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
  }
}

void name_current_thread(std::string_view) {
  // Naming a thread is not POSIX: each system spells it differently.
}

std::size_t cpus_allowed() {
  return 0;  // unknown: every online CPU counts
}

}  // namespace harness::detail::platform
