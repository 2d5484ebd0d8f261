// Unit tests of zem_core; every test registers itself in its own source.
#include <csignal>

#include "harness/registry.hpp"

int main(int argc, char** argv) {
#if defined(SIGPIPE)
  // Tests feed zem runs that may exit before reading all of their input.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  return harness::registered_main(argc, argv);
}
