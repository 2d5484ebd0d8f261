#include "binary_stdio.hpp"

namespace tools {

void use_binary_stdio() {}

}  // namespace tools
