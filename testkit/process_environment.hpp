// The test process's own environment as a child inherits it, and how the
// system compares variable names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace suite {

// Every variable of the process as a "NAME=VALUE" entry, in UTF-8, in the
// system's order.
std::vector<std::string> process_environment();

// The form under which the system treats two names as the same variable:
// the name itself on POSIX, its upper case on Windows.
std::string env_name_key(std::string_view name);

}  // namespace suite
