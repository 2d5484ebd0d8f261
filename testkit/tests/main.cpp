/*
 * Hands the command line to the harness and returns its result as the exit code.
 */
#include "harness/registry.hpp"

int main(int argc, char** argv) {
  return harness::registered_main(argc, argv);
}
