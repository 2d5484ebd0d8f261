/*
 * Defines one constant pointer to the text "-1" in namespace fault_tests.
 */
#include "aborted_status.hpp"

namespace fault_tests {

const char* const ABORTED_CODE_SHOWN = "-1";

}  // namespace fault_tests
