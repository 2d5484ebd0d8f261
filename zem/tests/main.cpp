// Unit tests of zem_core; every test registers itself in its own source.
#include "harness/registry.hpp"

int main(int argc, char** argv) {
  return harness::registered_main(argc, argv);
}
