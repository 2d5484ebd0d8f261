// The one exception type of zem: a message that already carries its context
// ("reading /x/y: Permission denied"). The lowest piece of the platform layer,
// so that the system's failures and the core's reach callers alike.
#pragma once

#include <stdexcept>

namespace zem {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zem
