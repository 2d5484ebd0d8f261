// glibc names every signal, real-time ones included.
#include <string.h>

#include "child_process.hpp"

namespace suite {

const char* signal_abbreviation(int signal) noexcept {
  return ::sigabbrev_np(signal);
}

}  // namespace suite
